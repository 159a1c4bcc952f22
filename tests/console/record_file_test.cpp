// The record file as a station finds it: what another run, an older program,
// a crash or a hand-edit left in it, and a second run that wants it too. Run
// on every platform: the lock is the platform's own.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "app/console/record_file.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace qx17 {
namespace {

struct NumberCase {
    const char* name;
    std::string held;      // what the file holds before the run
    std::uint32_t last;    // the unit the run goes on from
    std::string error;     // a part of why the file is refused; empty: taken
};

void PrintTo(const NumberCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class RecordFileNumbers : public ::testing::TestWithParam<NumberCase> {
protected:
    const test::CTemporaryFolder m_dir{"qx17-records"};
};

std::string Record(const std::string& unit)
{
    return "{\"schema\":3,\"type\":\"record\",\"unit\":" + unit + ",\"status\":\"completed\"}\n";
}

// Lines that are no records, `bytes` long in all.
std::string Other(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "{\"note\":\"not a record of this program\"}\n";
    return text;
}

TEST_P(RecordFileNumbers, GoOnFromTheLastOrRefuseTheFile)
{
    const NumberCase& c = GetParam();
    const auto path = (m_dir / "units.jsonl").string();
    std::ofstream(path, std::ios::binary) << c.held;
    std::string error;
    const auto file = CRecordFile::Open(path, error);
    if (c.error.empty()) {
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(file->LastUnit(), c.last);
    } else {
        EXPECT_EQ(file, nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Refused, it is left as it was.
        EXPECT_EQ(test::ReadFile(path), c.held);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecordFileNumbers,
    ::testing::Values(
        NumberCase{"empty", "", 0, ""},
        NumberCase{"otherLinesOnly", "{\"kept\":true}\n", 0, ""},
        NumberCase{"numberOfAnOlderSchema", Record("3"), 3, ""},
        NumberCase{"unitObject", Record("3") + Record("{\"number\":5,\"serial\":\"A1\",\"port\":null,\"node\":\"x\"}"), 5,
                   ""},
        // Units side by side end in any order: the highest goes on.
        NumberCase{"highestNotLast", Record("8") + Record("6"), 8, ""},
        NumberCase{"notANumberIsNoRecordOfOurs", Record("\"seven\"") + Record("2"), 2, ""},
        NumberCase{"highestThereIs", Record("4294967294"), 4294967294U, ""},
        NumberCase{"noNumberLeft", Record("4294967295"), 0, "the highest number a unit can have, 4294967295"},
        NumberCase{"beyondTheHighest", Record("4294967296"), 0, "numbered 4294967296, where numbers go from 1"},
        NumberCase{"negative", Record("-1"), 0, "numbered -1"},
        NumberCase{"zero", Record("0"), 0, "numbered 0"},
        NumberCase{"fraction", Record("2.5"), 0, "numbered 2.5"},
        // The end holds no whole record: the whole file is read, rather than
        // numbering from 1 again.
        NumberCase{"recordsBeforeALongEnd", Record("7") + Other(70 * 1024), 7, ""},
        NumberCase{"recordsBeforeALongLine", Record("9") + "{\"x\":\"" + std::string(200 * 1024, 'x') + "\"}\n", 9, ""},
        NumberCase{"recordsBehindTheTail", Record("12") + Other(200 * 1024) + Record("4") + Other(70 * 1024), 12, ""}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Two stations on one file would number their units alike, and one's taking
// back of a record that did not fit could take the other's: the second is
// refused for as long as the first has the file.
TEST(RecordFile, IsOneRunsAloneForAsLongAsItHasIt)
{
    const test::CTemporaryFolder dir("qx17-records");
    const auto path = (dir / "units.jsonl").string();
    std::string error;
    auto first = CRecordFile::Open(path, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(first->Append(Record("1"), error)) << error;

    EXPECT_EQ(CRecordFile::Open(path, error), nullptr);
    EXPECT_EQ(error, std::string(kFileInUse));
    EXPECT_TRUE(first->Append(Record("2"), error)) << error;
    first.reset();

    auto next = CRecordFile::Open(path, error);
    ASSERT_NE(next, nullptr) << error;
    EXPECT_EQ(next->LastUnit(), 2U);
    EXPECT_EQ(test::ReadFile(path), Record("1") + Record("2"));
}

} // namespace
} // namespace qx17
