#include "sim/script_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qx17 {

std::optional<std::string> ReadTextFile(const std::string& path, std::size_t maxBytes, bool zerosAllowed,
                                        std::string& reason)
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
    // One byte more than the file may hold tells a file that is too large,
    // whatever size the file system reports (files under /proc report 0).
    // Read in pieces, so that a small file costs no buffer of the largest.
    constexpr std::size_t kPiece = 1024 * 1024;
    std::string text;
    while (in && text.size() <= maxBytes) {
        const std::size_t had = text.size();
        text.resize(had + std::min(kPiece, maxBytes + 1 - had));
        in.read(text.data() + had, static_cast<std::streamsize>(text.size() - had));
        text.resize(had + static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        reason = "reading it failed";
        return std::nullopt;
    }
    if (text.size() > maxBytes) {
        reason = "it is larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB";
        return std::nullopt;
    }
    if (const std::size_t zero = text.find('\0'); !zerosAllowed && zero != std::string::npos) {
        reason = "it is not a text file (a zero byte at offset " + std::to_string(zero) + ")";
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ReadFaultScriptFile(const std::string& path, std::string& reason)
{
    return ReadTextFile(path, kMaxFaultScriptBytes, false, reason);
}

std::optional<std::string> ReadTraceFile(const std::string& path, std::string& reason)
{
    return ReadTextFile(path, kMaxTraceFileBytes, true, reason);
}

} // namespace qx17
