// A trace: every report that crossed the link during a run, as JSON Lines.
// This header declares the format once; the decorator writes it
// (tracing_platform.h) and the simulated controller reads it back to replay a
// run (sim/replay_platform.h).
//
// The first line is the header, then, for each connection to a controller,
// one line that names the controller before its first transfer, and one line
// per write and per read:
//
//   {"type":"header","format":"qx17-trace","version":1,"program":"qx17-updater-cli",
//    "programVersion":"3.0.1.10","run":"<32 hex digits>","host":"bench-7","platform":"Linux 6.1.0",
//    "began":"2026-12-18T09:12:03.117Z",
//    "firmware":[{"variant":0,"version":"01.26","sha256":"<64 hex digits>"},...]}
//   {"type":"controller","path":"/dev/hidraw3","vendorId":"0x1209","productId":"0x0001",
//    "serial":"A7B2","port":"1-1.2"}
//   {"type":"write","t":81234,"us":12,"bytes":"00554fc1...","end":"completed","phase":"erase"}
//   {"type":"read","t":81251,"us":1994,"bytes":"005549f1...","end":"completed","phase":"erase"}
//   {"type":"read","t":95007,"us":3000117,"end":"timed-out","phase":"data"}
//
// "t" is when the transfer began, in microseconds since the trace began; "us"
// how long it took. "bytes" is the whole report in lower-case hex: the one
// written, or the one read when the read completed (a read that did not
// complete carries none). "end" is how the transfer ended: "completed",
// "timed-out", "left-bus" or "failed". "phase" is the session's step
// (session/failure_texts.h's names), absent where nobody told the trace. When
// several units run in one program, the controller and transfer lines carry
// "unit" (from 1), the unit's number as the records give it. A serial number
// or a port that the platform does not know is null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid_platform.h"
#include "protocol/report_frame.h"

namespace qx17 {

inline constexpr std::string_view kTraceFormat = "qx17-trace";
inline constexpr int kTraceFormatVersion = 1;
// No line the updater writes comes near this; a longer one is no trace's.
inline constexpr std::size_t kMaxTraceLineBytes = 16 * 1024;
// A step's name is a word ("erase"); a trace holds none longer.
inline constexpr std::size_t kMaxTracePhaseBytes = 32;

struct TraceFirmware {
    int variant = 0;
    std::string version; // empty when the image could not be read
    std::string sha256;  // the same
    bool operator==(const TraceFirmware&) const = default;
};

struct TraceHeader {
    std::string program;
    std::string programVersion;
    std::string run;
    std::string host;
    std::string platform;
    std::string began; // UTC, ISO 8601
    std::vector<TraceFirmware> firmware;
    bool operator==(const TraceHeader&) const = default;
};

// The controller that a connection went to.
struct TraceController {
    std::optional<unsigned> unit;
    std::string path;
    HidAttributes ids;
    std::string serial; // empty when unknown
    std::string port;   // empty when unknown
    std::size_t line = 0; // where a trace read back has it, from 1
};

enum class TraceDirection { Write, Read };

struct TraceTransfer {
    TraceDirection direction = TraceDirection::Write;
    std::uint64_t beganUs = 0; // since the trace began
    std::uint64_t tookUs = 0;
    // The report written, or read when the read completed; empty for a read
    // that did not. A trace read back holds kReportLength bytes here.
    std::vector<std::uint8_t> bytes;
    TransferEnd end = TransferEnd::Completed;
    std::string phase; // empty when not known
    std::optional<unsigned> unit;
    // Where a trace read back has it: its line (from 1) and the controller
    // line it belongs to (an index into Trace::controllers).
    std::size_t line = 0;
    std::size_t controller = 0;
};

// The names of the line kinds, the ends and the directions, as the lines
// carry them.
std::string_view TraceEndName(TransferEnd end);
std::string_view TraceDirectionName(TraceDirection direction);

// One whole line each, ending in a line feed. The texts a system or a device
// gave (host, serial, path) are escaped as JSON, with anything beyond ASCII
// written as \u escapes, so a line is always one line of valid UTF-8.
std::string TraceHeaderLine(const TraceHeader& header);
std::string TraceControllerLine(const TraceController& controller);
// Appends the line of `transfer` to `out`; a transfer is made so often that
// it is formatted by hand, into a buffer the caller keeps (as it may keep
// `transfer`, whose bytes and phase then need no memory of their own).
void AppendTraceTransferLine(std::string& out, const TraceTransfer& transfer);

// A report as the lines carry it, and back; nullopt for text that is not
// 2 × kReportLength hex digits.
std::string ReportHex(std::span<const std::uint8_t> report);
std::optional<HidReport> ReportFromHex(std::string_view hex);
// The same bytes, spaced for a person: "00 55 4f c1 00 ...".
std::string ReportForPeople(std::span<const std::uint8_t> report);

struct Trace {
    TraceHeader header;
    std::vector<TraceController> controllers; // in the order of their lines
    std::vector<TraceTransfer> transfers;     // the same
    // The units the trace names, ascending; empty when it names none.
    std::vector<unsigned> Units() const;
};

struct TraceRead {
    bool ok = false;
    Trace trace;               // meaningful only when ok
    std::size_t errorLine = 0; // from 1; 0 when ok
    std::string error;         // "line <n>: <what>" when not ok
};

// Reads a whole trace. Never throws and takes any bytes: text that is not a
// trace gives ok false and the first mistake, with its line. A last line cut
// off by a crash (no line feed, not a whole line) ends the trace where it
// begins, as do the zero bytes that a crash leaves after it in a trace
// written through a mapped file; a trace cut off before its header ends is
// refused.
TraceRead ReadTrace(std::string_view text);

} // namespace qx17
