// The console program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx17 {

struct CommandLine {
    bool yes = false;
    bool connectOnly = false;
    bool help = false;
    bool version = false;
    bool list = false;
    bool versions = false; // --versions (with --list): greet each controller listed for its version
    bool json = false;
    bool station = false;
    bool wait = false;
    bool all = false;      // --all: every controller present, at once
    bool parallel = false; // --parallel (with --station): units side by side as they arrive
    std::optional<std::uint32_t> maxUnits; // --max-units: how many run at once; none: no limit
    bool quiet = false;       // no progress lines on a standard error that is not a terminal
    bool info = false;        // what the program carries, without a controller
    bool skipCurrent = false; // leave a controller that already has the image's version
    std::optional<std::uint32_t> waitSeconds; // with wait: the limit; none waits for ever
    std::optional<std::string> device;        // --device: a node, a USB port path or serial:NUMBER
    std::optional<std::string> recordPath;    // --record
    std::optional<std::string> logPath;       // --log
    std::optional<std::string> tracePath;     // --trace
    std::string error;                        // the first mistake found; empty when none
    std::vector<std::string> dialogArgs;      // argv[0], then -debug where it came first
};

inline constexpr std::uint32_t kMaxWaitSeconds = 31U * 24U * 3600U;
inline constexpr std::uint32_t kMaxUnitsLimit = 1000;

// Reads `args` (argv[0] first). Options are whole words ("--wait=30", "--device
// PATH" or "--device=PATH"); "-h" and "-?" ask for the help, and "-debug", as
// the first argument only, goes to the start-up. Any other word (a single-dash word,
// a stray value), an unknown or repeated option, a missing or bad value, or
// options that exclude each other give an `error` of one line. --json is seen
// even then, so that the error can be written as JSON.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

} // namespace qx17
