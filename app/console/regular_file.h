// A regular file the console program appends to (--record, --log), one
// implementation per platform (posix/, windows/). Only a regular file is
// taken: a FIFO would hold the run until someone reads it (or be read by
// anyone), a device is no record, so both are refused without waiting, as is
// a folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qx17 {

// Why a file used by one run alone was refused to another.
inline constexpr std::string_view kFileInUse = "another run of the program is writing to it";

class CRegularFile {
public:
    enum class Use {
        Shared,      // others may append too (a log several runs share)
        ThisRunOnly, // no other run may write to it while this one has it open
    };

    // Opens `path` for appending (and reading), creating it where it is
    // missing. Null, with `error` saying why, when it is no regular file,
    // can't be opened, or (ThisRunOnly) another run has it (kFileInUse).
    static std::unique_ptr<CRegularFile> Open(const std::string& path, Use use, std::string& error);

    ~CRegularFile();
    CRegularFile(const CRegularFile&) = delete;
    CRegularFile& operator=(const CRegularFile&) = delete;

    bool Size(std::uint64_t& size, std::string& error) const;
    // Up to `length` bytes from `offset` into `bytes` (fewer at the end).
    bool ReadAt(std::uint64_t offset, std::size_t length, std::string& bytes, std::string& error) const;

    // Writes all of `text` at the end; false with `error` saying why when it
    // could not.
    bool Append(std::string_view text, std::string& error);
    // The same, then has the system put it on its storage. When any of it
    // fails, what was written of `text` is taken back, so the file keeps only
    // whole texts. Only for ThisRunOnly: taking back from a shared file could
    // take another run's text.
    bool AppendDurably(std::string_view text, std::string& error);

private:
    struct Handle;
    explicit CRegularFile(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
};

} // namespace qx17
