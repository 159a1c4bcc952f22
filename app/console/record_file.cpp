#include "app/console/record_file.h"

#include <algorithm>

#include "app/console/json_lines.h"

namespace qx17 {

namespace {

// Only the file's end is read as a rule: a station's file grows by a line per
// unit for years.
constexpr std::size_t kTail = 64 * 1024;
// No record is this long; a longer line is no record of ours.
constexpr std::size_t kLongestRecord = 1024 * 1024;

// The unit numbers of the whole lines of one piece of the file.
class CUnitNumbers {
public:
    // Reads each whole line of `text`; false, with `error`, at a number out of range.
    bool Read(std::string_view text, std::string& error)
    {
        std::size_t first = 0;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', first)) {
            if (end - first <= kLongestRecord && !Line(text.substr(first, end - first), error))
                return false;
            first = end + 1;
        }
        return true;
    }

    bool Found() const { return m_bFound; }
    std::uint32_t Highest() const { return m_nHighest; }

private:
    bool Line(std::string_view text, std::string& error)
    {
        const JsonObject line = JsonObject::parse(text, nullptr, false);
        if (!line.is_object() || line.value("type", "") != "record")
            return true;
        const auto unit = line.find("unit");
        if (unit == line.end())
            return true;
        // Since schema 3 the unit is an object with its number; before, the number itself.
        const JsonObject& number = unit->is_object() ? unit->value("number", JsonObject()) : *unit;
        if (!number.is_number())
            return true;
        if (!number.is_number_unsigned() || number.get<std::uint64_t>() == 0 ||
            number.get<std::uint64_t>() > CRecordFile::kLastUnitNumber) {
            error = "it holds a unit numbered " + number.dump() + ", where numbers go from 1 to " +
                    std::to_string(CRecordFile::kLastUnitNumber);
            return false;
        }
        m_bFound = true;
        // Units that run side by side end in any order: the highest goes on.
        m_nHighest = std::max(m_nHighest, static_cast<std::uint32_t>(number.get<std::uint64_t>()));
        return true;
    }

    bool m_bFound = false;
    std::uint32_t m_nHighest = 0;
};

} // namespace

std::unique_ptr<CRecordFile> CRecordFile::Open(const std::string& path, std::string& error)
{
    std::unique_ptr<CRegularFile> opened = CRegularFile::Open(path, CRegularFile::Use::ThisRunOnly, error);
    if (!opened)
        return nullptr;
    std::unique_ptr<CRecordFile> file(new CRecordFile(std::move(opened)));
    std::uint64_t size = 0;
    if (!file->m_file->Size(size, error))
        return nullptr;
    if (size > 0) {
        std::string last;
        if (!file->m_file->ReadAt(size - 1, 1, last, error))
            return nullptr;
        if (last != "\n") {
            if (!file->m_file->AppendDurably("\n", error))
                return nullptr;
            file->m_bFragmentEnded = true;
            ++size;
        }
    }
    if (!file->ReadLastUnit(size, error))
        return nullptr;
    return file;
}

bool CRecordFile::ReadLastUnit(std::uint64_t size, std::string& error)
{
    const std::uint64_t start = size > kTail ? size - kTail : 0;
    std::string tail;
    if (!m_file->ReadAt(start, static_cast<std::size_t>(size - start), tail, error))
        return false;
    // The first line of the tail may be the end of a longer one.
    if (start > 0)
        tail.erase(0, std::min(tail.size(), tail.find('\n') + 1));
    CUnitNumbers numbers;
    if (!numbers.Read(tail, error))
        return false;
    if (!numbers.Found() && start > 0) {
        // No whole record at the end (a long run of other lines): rather than
        // start again at 1 and number units twice, read the whole file.
        numbers = CUnitNumbers();
        std::string carried;
        for (std::uint64_t at = 0; at < size; at += kTail) {
            std::string piece;
            if (!m_file->ReadAt(at, kTail, piece, error))
                return false;
            carried += piece;
            const std::size_t end = carried.rfind('\n');
            if (end == std::string::npos) {
                if (carried.size() > kLongestRecord)
                    carried.clear(); // the rest of a line too long to be a record
                continue;
            }
            if (!numbers.Read(std::string_view(carried).substr(0, end + 1), error))
                return false;
            carried.erase(0, end + 1);
        }
    }
    if (numbers.Highest() == kLastUnitNumber) {
        error = "its last unit has the highest number a unit can have, " + std::to_string(kLastUnitNumber) +
                "; start a new record file";
        return false;
    }
    m_nLastUnit = numbers.Highest();
    return true;
}

bool CRecordFile::Append(std::string_view line, std::string& error)
{
    return m_file->AppendDurably(line, error);
}

} // namespace qx17
