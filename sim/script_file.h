// Reading the fault script that a person names in QX17_SIM_SCRIPT. The name
// can point anywhere: at a directory, a device that never ends (/dev/zero), a
// pipe that waits for a writer, a file too large to be a script, or a program.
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

// The file's whole text, or nullopt with `reason` set to why it can't be a
// script: "it is a directory", "it is not a regular file", "it is larger than
// 1 MiB", "it is not a text file (a zero byte at offset N)", or the system's
// reason for an open or read that failed ("No such file or directory",
// "Permission denied", ...).
std::optional<std::string> ReadFaultScriptFile(const std::string& path, std::string& reason);

} // namespace qx17
