// The bar's and the board's lines at each width: what they keep, what they
// leave out, and that a name is cut at a character, in the columns it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console/screen.h"
#include "app/console/text_columns.h"

namespace qx17 {
namespace {

using namespace std::chrono_literals;

CUnitView::State HalfWay()
{
    CUnitView::State state;
    state.phase = SessionPhase::Data;
    state.position = 500;
    state.begun = true;
    state.clock = "00:08";
    state.bytesSent = 64 * 1024;
    state.bytesTotal = 128 * 1024;
    state.left = 9s;
    return state;
}

// Whether `text` is whole UTF-8: a cut inside a character leaves a lead byte
// without its continuation bytes, or continuation bytes without their lead.
bool WholeUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U)
                return false;
        i += length;
    }
    return true;
}

TEST(TextColumns, CountsWideAndCombiningCharactersAndCutsBetweenCharacters)
{
    EXPECT_EQ(Columns("SIM0001"), 7U);
    EXPECT_EQ(Columns("Ünit"), 4U);        // a precomposed letter
    EXPECT_EQ(Columns("U\u0308nit"), 4U);  // a letter and its combining mark
    EXPECT_EQ(Columns("控制器"), 6U);        // wide
    EXPECT_EQ(CutToColumns("SIM0001", 7), "SIM0001");
    EXPECT_EQ(CutToColumns("SIM00012", 7), "SIM000…");
    // A wide character that would pass the limit goes whole.
    EXPECT_EQ(CutToColumns("控制器控制器", 6), "控制…");
    EXPECT_EQ(Columns(CutToColumns("控制器控制器", 6)), 5U);
    // The mark stays with its letter.
    EXPECT_EQ(CutToColumns("AU\u0308nit-long", 3), "AU\u0308…");
    EXPECT_EQ(FitToColumns("控制", 6), "控制  ");
}

TEST(BarLine, LeavesOutTheClockThenTheBytesThenTheTimeLeft)
{
    struct Case {
        std::size_t columns;
        std::string line;
    };
    const std::vector<Case> cases{
        {100, "data     [####################....................]  50%   64/128 KiB  00:08  0:09 left"},
        {60, "data     [######......]  50%   64/128 KiB  00:08  0:09 left"},
        {50, "data     [###########...........]  50%  0:09 left"},
        {40, "data     [######......]  50%  0:09 left"},
    };
    for (const Case& tested : cases) {
        const std::string line = CScreen::BarLine(HalfWay(), tested.columns);
        EXPECT_EQ(line, tested.line) << tested.columns;
        EXPECT_LT(Columns(line), tested.columns);
    }
    CUnitView::State restarting = HalfWay();
    restarting.phase = SessionPhase::Restart;
    EXPECT_EQ(CScreen::BarLine(restarting, 60), "restart  00:08  waiting for the controller to restart");
    EXPECT_EQ(CScreen::BarLine(restarting, 40), "restart  00:08  waiting for the restart");
    EXPECT_EQ(CScreen::BarLine(restarting, 60, "done"), "done     [######......]  50%   64/128 KiB  00:08  0:09 left");
}

TEST(BoardLines, FitTheWidthWithNamesCutAtCharactersAndTheRowsWithACount)
{
    const std::vector<CScreen::BoardUnit> units{
        {"SIM0001", "1-1.2", HalfWay()},
        {"控制器控制器控制器控制器", "1-1.3.4.2.1.1", HalfWay()},
        {"Ünit-with-a-long-serial-number", "", HalfWay()},
    };
    for (const std::size_t columns : {40U, 60U, 100U}) {
        const std::string lines = CScreen::BoardLines(units, {columns, 24});
        std::size_t count = 0;
        for (std::size_t start = 0, end = 0; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = lines.substr(start, end - start);
            EXPECT_LT(Columns(line), columns) << line;
            EXPECT_TRUE(WholeUtf8(line)) << line;
            ++count;
        }
        EXPECT_EQ(count, 3U) << lines;
    }
    // Ten units, six rows: three lines of units and one that counts the rest.
    std::vector<CScreen::BoardUnit> many(10, {"SIM0001", "sim-1", HalfWay()});
    many[9].state.phase = SessionPhase::Restart;
    const std::string lines = CScreen::BoardLines(many, {60, 6});
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_NE(lines.find("… and 7 more: 6 data, 1 restart\n"), std::string::npos) << lines;
}

} // namespace
} // namespace qx17
