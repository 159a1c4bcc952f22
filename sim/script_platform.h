// The simulated platform that a fault script describes: the one
// QX17_DEVICE=simulated selects, with QX17_SIM_SCRIPT's text; controllers
// that replay a trace when the script says "replay <file>".
#pragma once

#include <memory>
#include <string>

#include "hid/hid_platform.h"
#include "sim/replay_platform.h"
#include "sim/sim_platform.h"

namespace qx17 {

// One controller holding the shipped image one release behind, driven by
// `scriptText` (see fault_script.h; "variant 1" there selects the second
// variant), or the controllers that come and go as its arrive, units and leave
// statements say. Returns null and, when `error` is not null, sets it to the
// script's error or to the reason the image is missing.
std::shared_ptr<CSimPlatform> MakeSimPlatform(const std::string& scriptText, std::string* error);
// MakeSimPlatform's controllers, or, for a script that says "replay <file>",
// the replay of that trace (read at once: a trace that can't be read or is
// no trace is an error here, naming its line), whose reports of a replay that
// went astray go to `report`.
std::shared_ptr<IHidPlatform> MakeSimulatedHidPlatform(const std::string& scriptText, std::string* error,
                                                       ReplayReport report = {});

} // namespace qx17
