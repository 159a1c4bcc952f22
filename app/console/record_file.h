// A station's record file: one JSON line per unit, appended whole or not at
// all, and on the disk before the next unit starts. One implementation per
// platform (posix/, windows/).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qx17 {

// The highest "unit" among the last whole records in `path`; 0 when there is
// none, so that a record file that already holds units goes on counting. Only
// the file's end is read: a station's file grows by a line per unit for years.
unsigned LastRecordedUnit(const std::string& path);

class CRecordFile {
public:
    // Opens `path` for appending, creating it where it is missing. Only a
    // regular file is taken: a FIFO would block the station (or be read by
    // anyone), a device is no record, so both are refused, without waiting,
    // as is a directory. When the file ends in a fragment (a line cut off by
    // an older program or a crash), a new line is started so that the next
    // record stands on its own; FragmentEnded() then says so. Returns null,
    // with `error` saying why, when it can't be used.
    static std::unique_ptr<CRecordFile> Open(const std::string& path, std::string& error);

    ~CRecordFile();
    CRecordFile(const CRecordFile&) = delete;
    CRecordFile& operator=(const CRecordFile&) = delete;

    bool FragmentEnded() const { return m_bFragmentEnded; }

    // Appends `line` (with its newline) and has the system put it on its
    // storage. When it can't be written whole (a full disk), what was written
    // of it is taken back, so the file keeps only whole lines, and false is
    // returned with `error` saying why.
    bool Append(std::string_view line, std::string& error);

private:
    struct Handle;
    explicit CRecordFile(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
    bool m_bFragmentEnded = false;
};

} // namespace qx17
