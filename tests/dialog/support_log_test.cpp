// The log a window keeps for "Copy log" and "Save log...": every line the
// window showed and every box, each with its time, framed by who ran what and
// how it ended; and what becomes of it when the file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor/string_util.h"
#include "tests/dialog/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"

namespace qx17::test {
namespace {

// A line of the log: its stamp and what follows it.
struct StampedLine {
    std::string stamp;
    std::string text;
};

std::vector<StampedLine> Lines(const std::string& text)
{
    static const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)  (.*))");
    std::vector<StampedLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << "no stamp: " << line;
        lines.push_back({match[1], match[2]});
    }
    return lines;
}

std::vector<std::string> Texts(const std::vector<StampedLine>& lines)
{
    std::vector<std::string> texts;
    for (const StampedLine& line : lines)
        texts.push_back(line.text);
    return texts;
}

// The lines that are the window's own log, in the support log's order.
std::vector<std::string> WindowLines(const std::vector<StampedLine>& lines)
{
    std::vector<std::string> shown;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        if ((text.empty() || text.front() != '[') && text.rfind("firmware carried: ", 0) != 0)
            shown.push_back(text);
    }
    return shown;
}

std::vector<std::string> Narrow(const std::vector<std::wstring>& lines)
{
    std::vector<std::string> narrow;
    for (const std::wstring& line : lines)
        narrow.push_back(WideToUtf8(line));
    return narrow;
}

class SupportLogTest : public DialogTest { };

TEST_F(SupportLogTest, HoldsEveryShownLineAndBoxInOrderBetweenTheRunAndItsOutcome)
{
    AddController();
    Started();
    dialog->OnBnClickedConnect();
    UpdateAndWait();

    const std::vector<StampedLine> lines = Lines(dialog->SupportLog().Text());
    ASSERT_GE(lines.size(), 5U);
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(qx17-updater \S+, run [0-9a-f]{32} on .* \(.+\))")))
        << lines[0].text;
    EXPECT_EQ(WindowLines(lines), Narrow(window.log));

    const std::vector<std::string> texts = Texts(lines);
    const auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    const auto connected = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("[connected] variant 0, ", 0) == 0;
    });
    ASSERT_NE(connected, texts.end());
    const auto completeLine = at("Update complete, new version is FW v01.26");
    const auto box = at("[box] Update complete, new version is FW V01.26");
    const auto outcome = at("[outcome] completed, version 01.26");
    // The firmware the program carries, once start-up has read it.
    EXPECT_LT(at("firmware carried: variant 0 01.26, variant 1 01.26"), connected - texts.begin());
    EXPECT_LT(connected - texts.begin(), completeLine);
    EXPECT_LT(completeLine, box);
    EXPECT_EQ(outcome, box + 1);
    EXPECT_EQ(outcome + 1, static_cast<std::ptrdiff_t>(texts.size()));

    // Stamps never go back: the worker's lines and the window's come in one
    // order.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].stamp, lines[i].stamp) << "line " << i;
}

struct FailureCase {
    const char* name;
    const char* script; // the simulated controller; nullptr for none at all
    bool update;        // Connect, then Update
    const char* outcome;
    const char* failure;
};

void PrintTo(const FailureCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class SupportLogFailureTest : public DialogTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(SupportLogFailureTest, EndsWithWhatFailedAndWhatToDo)
{
    const FailureCase& tested = GetParam();
    if (tested.script != nullptr)
        AddController(tested.script);
    Started();
    dialog->OnBnClickedConnect();
    if (tested.update)
        UpdateAndWait();

    const std::vector<std::string> texts = Texts(Lines(dialog->SupportLog().Text()));
    ASSERT_GE(texts.size(), 2U);
    EXPECT_EQ(texts[texts.size() - 2], tested.outcome);
    EXPECT_EQ(texts.back().rfind(tested.failure, 0), 0U) << texts.back();
}

INSTANTIATE_TEST_SUITE_P(Failures, SupportLogFailureTest,
                         ::testing::Values(FailureCase{"noController", nullptr, false, "[outcome] not connected",
                                                       "[failure] nothing was updated: no controller in its boot "
                                                       "loader was found; "},
                                           FailureCase{"leavesTheBus", "any#100 vanish", true, "[outcome] failed",
                                                       "[failure] the update failed while writing the data "
                                                       "(1835): the controller left the bus; "},
                                           FailureCase{"eraseRefused", "erase refuse always", true, "[outcome] failed",
                                                       "[failure] the update failed while erasing the flash (1694): "}),
                         CaseName{});

class SupportLogFileTest : public SupportLogTest {
protected:
    const CTemporaryFolder directory{"qx17-support-log"};
};

TEST_F(SupportLogFileTest, SavingReplacesTheFileWithTheWholeLog)
{
    Started();
    dialog->OnBnClickedConnect();
    const std::filesystem::path path = directory / "log.txt";
    std::ofstream(path) << "an older, much longer file that must not show through at the end\n";

    std::string error;
    ASSERT_TRUE(dialog->SupportLog().SaveTo(path, error)) << error;
    EXPECT_EQ(ReadFile(path), dialog->SupportLog().Text());
}

TEST_F(SupportLogFileTest, AFileThatCannotBeWrittenIsReportedWithTheSystemsReason)
{
    Started();
    std::vector<std::filesystem::path> unwritable{directory / "missing" / "log.txt", directory.Path()};
    // A disk that fills while the log is written, where the system has one.
    if (std::filesystem::exists("/dev/full"))
        unwritable.emplace_back("/dev/full");
    for (const std::filesystem::path& path : unwritable) {
        std::string error;
        EXPECT_FALSE(dialog->SupportLog().SaveTo(path, error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

} // namespace
} // namespace qx17::test
