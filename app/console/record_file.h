// A run's record file: one JSON line per unit, appended whole or not at all,
// on the disk before the next unit starts, and held by this run alone for its
// life, so that two stations never number their units alike or take back
// each other's records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/console/regular_file.h"

namespace qx17 {

class CRecordFile {
public:
    // The highest number a unit can have.
    static constexpr std::uint32_t kLastUnitNumber = 4294967295U;

    // Opens `path` for appending, creating it where it is missing; only a
    // regular file is taken (CRegularFile), and none that another run holds.
    // When the file ends in a fragment (a line cut off by an older program or
    // a crash), a new line is started so that the next record stands on its
    // own; FragmentEnded() then says so. The last unit number of its records
    // is read, with range checks: a file whose numbers can't go on is refused.
    // Returns null, with `error` saying why, when the file can't be used.
    static std::unique_ptr<CRecordFile> Open(const std::string& path, std::string& error);

    bool FragmentEnded() const { return m_bFragmentEnded; }
    // The highest unit number among the file's records before this run
    // (from its last whole records; the whole file where those hold none),
    // 0 when it has none, so that a file that already holds units goes on
    // counting from there.
    std::uint32_t LastUnit() const { return m_nLastUnit; }

    // Appends `line` (with its newline) and has the system put it on its
    // storage. When it can't be written whole (a full disk), what was written
    // of it is taken back, so the file keeps only whole lines, and false is
    // returned with `error` saying why.
    bool Append(std::string_view line, std::string& error);

private:
    explicit CRecordFile(std::unique_ptr<CRegularFile> file) : m_file(std::move(file)) {}
    bool ReadLastUnit(std::uint64_t size, std::string& error);

    std::unique_ptr<CRegularFile> m_file;
    bool m_bFragmentEnded = false;
    std::uint32_t m_nLastUnit = 0;
};

} // namespace qx17
