// The file a trace is written to (qx17-updater-cli --trace FILE). A line is
// copied into a mapping of the file as it is appended, so that it is in the
// system's copy of the file at once and a crash of the program keeps every
// line before it, for the cost of a copy rather than of a system call per line
// (a whole update is some 16000 lines, on a link that answers in
// microseconds). The file is extended ahead of the lines in steps whose space
// is reserved on the disk first, so that a full disk shows as a failed
// Append, never as a fault in the mapping. Closing the file cuts it to the
// lines; after a crash the zeros of the last step follow them, and the trace's
// reader takes them for its end. One implementation per platform (posix/,
// windows/).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qx17 {

class CTraceFile {
public:
    // Creates `path`, or empties it where it is there. Only a regular file is
    // taken (a FIFO would wait for its reader, a device can't be mapped);
    // null, with the system's reason in `error`, otherwise.
    static std::unique_ptr<CTraceFile> Create(const std::filesystem::path& path, std::string& error);

    ~CTraceFile();
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;

    // Appends `bytes` whole, or, where the disk has no room for them, nothing,
    // returning false with the reason in `error`.
    bool Append(std::string_view bytes, std::string& error);

    // How far the file is extended at a time, at least.
    static constexpr std::size_t kStepBytes = 1024 * 1024;

private:
    struct Handle;
    explicit CTraceFile(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
};

} // namespace qx17
