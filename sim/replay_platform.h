// Controllers that answer from a trace (trace/trace_format.h), so that a run
// seen at a customer's desk or on a line is seen again on a desk and in CI:
// the simulated controller a fault script's "replay <file>" selects.
//
// Each unit of the trace (or the one controller of a trace of one) is a
// controller on this platform, listed with the path, IDs, serial number and
// port it had. Each report the updater writes to it must equal the one the
// trace recorded; it then gets what the trace recorded: the write's end (a
// write that timed out is a write the bus held; one that left the bus, the
// controller leaving), and for each read the reply, the time-out or the
// departure, after the delay recorded (at once when fast). A controller that
// left the bus in the trace is listed again only where the trace has a later
// connection to it.
//
// A report that differs from the trace, a read where the trace has a write or
// the other way round, or a transfer after the trace's last, is reported
// (with the transfer's number, its line, and both reports), and from then on
// the controller takes every report and answers none, as one that stopped
// answering does. A trace not used up when the platform goes is reported
// too, with the first transfer never made. Each report is one line for a
// person, given to `report`.
//
// Every write the trace recorded as crossing the bus also goes to a boot
// loader of its own, which starts from the shipped image one release behind,
// so that "save <file>" holds the flash the replayed conversation leaves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hid/hid_platform.h"
#include "sim/fault_script.h"
#include "trace/trace_format.h"

namespace qx17 {

using ReplayReport = std::function<void(const std::string& text)>;

// `traceName` is how reports name the trace (its file as the script gave it,
// quoted for a message: QuoteForMessage); the script's replayFast, replayUnit and savePath apply. Null, with the
// reason in `error`, when the trace can't be replayed as asked: a unit it
// does not have, or units that went to the same path one after another (a
// station's), which are replayed one at a time.
std::shared_ptr<IHidPlatform> MakeReplayPlatform(Trace trace, const std::string& traceName, const FaultScript& script,
                                                 ReplayReport report, std::string& error);

} // namespace qx17
