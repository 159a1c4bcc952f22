#include "sim/script_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qx17 {

std::optional<std::string> ReadFaultScriptFile(const std::string& path, std::string& reason)
{
    namespace fs = std::filesystem;
    // Only a regular file is opened at all: opening a pipe would wait for its
    // writer, and a character device may never end.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        reason = error.message();
        return std::nullopt;
    }
    if (fs::is_directory(status)) {
        reason = "it is a directory";
        return std::nullopt;
    }
    if (!fs::is_regular_file(status)) {
        reason = "it is not a regular file";
        return std::nullopt;
    }

    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = errno != 0 ? std::strerror(errno) : "it can't be opened";
        return std::nullopt;
    }
    // One byte more than a script may hold tells a file that is too large,
    // whatever size the file system reports (files under /proc report 0).
    std::string text(kMaxFaultScriptBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        reason = "reading it failed";
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFaultScriptBytes) {
        reason = "it is larger than " + std::to_string(kMaxFaultScriptBytes / (1024 * 1024)) + " MiB";
        return std::nullopt;
    }
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) {
        reason = "it is not a text file (a zero byte at offset " + std::to_string(zero) + ")";
        return std::nullopt;
    }
    return text;
}

} // namespace qx17
