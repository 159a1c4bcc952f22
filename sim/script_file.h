// Reading the fault script that a person names in QX17_SIM_SCRIPT, and the
// trace that a script's "replay" names. The name can point anywhere: at a directory, a device that never ends (/dev/zero), a
// pipe that waits for a writer, a file too large to be a script or a trace, or a program.
// Each is refused with a reason that fits one line, without waiting and
// without reading more than a script can hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qx17 {

// A script is a few lines; even a fault for every data report of a download
// (8192 lines) stays far below this.
inline constexpr std::size_t kMaxFaultScriptBytes = 1024 * 1024;
// A trace of a whole update is about 2.3 MB; this holds a hundred.
inline constexpr std::size_t kMaxTraceFileBytes = 256 * 1024 * 1024;

// The whole text of a file a person named, or nullopt with `reason` set to
// why it can't be read as one: "it is a directory", "it is not a regular
// file", "it is larger than <n> MiB", "it is not a text file (a zero byte at
// offset N)" unless `zerosAllowed`, or the system's reason for an open or
// read that failed ("No such file or directory", "Permission denied", ...).
// Never reads more than one byte beyond `maxBytes`.
std::optional<std::string> ReadTextFile(const std::string& path, std::size_t maxBytes, bool zerosAllowed,
                                        std::string& reason);

// A fault script: ReadTextFile with its size, zero bytes refused.
std::optional<std::string> ReadFaultScriptFile(const std::string& path, std::string& reason);
// A trace: ReadTextFile with its size; the zeros a crash leaves at the end of
// a trace are for its reader to judge (trace/trace_format.h).
std::optional<std::string> ReadTraceFile(const std::string& path, std::string& reason);

} // namespace qx17
