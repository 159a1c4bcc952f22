// The console program's terminal forms as a person sees them: the program on
// a pseudo-terminal of 40, 60 and 100 columns against the simulated
// controller, and what it wrote played on a model of a terminal that
// carries out the carriage returns, line feeds and the cursor's moves and
// erasures, so that what is measured is what stays on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/posix/console_program_test.h"
#include "tests/support/posix/pty_child.h"

namespace qx17::test::cli {
namespace {

using namespace std::chrono_literals;

// The columns a character takes: two for the wide characters of East Asian
// scripts, one for every other (what the program writes holds no combining
// marks).
std::size_t CharacterColumns(char32_t code)
{
    return (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                   (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                   (code >= 0xFF00 && code <= 0xFF60)
               ? 2
               : 1;
}

// A terminal without a right margin: every line as long as what was written
// on it, so that a line longer than the real terminal's width shows as such
// instead of wrapping. It knows the sequences a program that redraws lines
// in place may use (CR, LF, cursor up, erase to the end of the screen or of
// the line) and keeps any other for the test to refuse.
class CTerminalModel {
public:
    explicit CTerminalModel(std::size_t rows) : m_nRows(rows) {}

    void Feed(std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == '\r') {
                m_nColumn = 0;
                ++i;
            } else if (byte == '\n') {
                ++m_nRow;
                Line();
                ++i;
            } else if (byte == 0x1B) {
                i = Escape(bytes, i);
            } else if (byte < 0x20 || byte == 0x7F) {
                unknown.push_back(std::string(1, static_cast<char>(byte)));
                ++i;
            } else {
                i = Character(bytes, i);
            }
        }
    }

    // Every line the terminal holds at the end, its scrollback first.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const Row& row : m_lines)
            lines.push_back(row.text);
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    // What the program drew and then erased to draw again, line by line, in
    // the order it was erased, with the columns each line took.
    struct Erased {
        std::string text;
        std::size_t columns;
    };
    std::vector<Erased> erased;
    // The farthest the cursor was moved up at once.
    std::size_t farthestUp = 0;
    // Every control sequence or character the model does not know.
    std::vector<std::string> unknown;

private:
    struct Row {
        std::string text;
        std::size_t columns = 0;
    };

    Row& Line()
    {
        if (m_lines.size() <= m_nRow)
            m_lines.resize(m_nRow + 1);
        return m_lines[m_nRow];
    }

    std::size_t Character(std::string_view bytes, std::size_t i)
    {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        auto code = static_cast<char32_t>(length == 1 ? lead : lead & (0x7FU >> length));
        for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k)
            code = (code << 6U) | (static_cast<unsigned char>(bytes[i + k]) & 0x3FU);
        Row& row = Line();
        // The program only ever writes at a line's end, or over a line it
        // has cleared.
        if (m_nColumn != row.columns)
            unknown.push_back("a write inside a line");
        row.text.append(bytes.substr(i, length));
        row.columns += CharacterColumns(code);
        m_nColumn = row.columns;
        return i + length;
    }

    std::size_t Escape(std::string_view bytes, std::size_t i)
    {
        static const std::regex sequence("^\x1B\\[([0-9]*)([A-Za-z])");
        std::match_results<std::string_view::const_iterator> match;
        const std::string_view rest = bytes.substr(i);
        if (!std::regex_search(rest.begin(), rest.end(), match, sequence)) {
            unknown.push_back(std::string(rest.substr(0, 8)));
            return i + 1;
        }
        const std::size_t count = match[1].length() > 0 ? std::stoul(match[1].str()) : 1;
        const char command = match[2].str()[0];
        if (command == 'A') {
            // A cursor never leaves the screen: it stops at its top row.
            const std::size_t top = m_lines.size() > m_nRows ? m_lines.size() - m_nRows : 0;
            m_nRow = m_nRow - std::min(count, m_nRow - std::min(m_nRow, top));
            farthestUp = std::max(farthestUp, count);
        } else if (command == 'J' && match[1].length() == 0) {
            Clear(Line());
            for (std::size_t row = m_nRow + 1; row < m_lines.size(); ++row)
                if (!m_lines[row].text.empty())
                    erased.push_back({m_lines[row].text, m_lines[row].columns});
            m_lines.resize(m_nRow + 1);
        } else if (command == 'K' && match[1].length() == 0) {
            Clear(Line());
        } else {
            unknown.push_back(match[0].str());
        }
        return i + static_cast<std::size_t>(match[0].length());
    }

    // Erases the row from the cursor on; the program erases whole lines.
    void Clear(Row& row)
    {
        if (m_nColumn != 0 && m_nColumn != row.columns)
            unknown.push_back("an erasure inside a line");
        if (m_nColumn == 0 && !row.text.empty()) {
            erased.push_back({row.text, row.columns});
            row = {};
        }
    }

    const std::size_t m_nRows;
    std::vector<Row> m_lines;
    std::size_t m_nRow = 0;
    std::size_t m_nColumn = 0;
};

// The words of the steps, in the order an update goes through them.
const std::vector<std::string> kSteps{"start-up", "start", "check", "erase", "data", "version", "end", "restart"};

std::size_t StepIndex(const std::string& word)
{
    return static_cast<std::size_t>(std::ranges::find(kSteps, word) - kSteps.begin());
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::ranges::find(lines, line) != lines.end();
}

struct Played {
    TerminalRun run;
    CTerminalModel terminal;
    std::vector<std::string> lines;
};

class TerminalFormsTest : public ConsoleProgramTest, public ::testing::WithParamInterface<unsigned short> {
protected:
    TerminalFormsTest() : ConsoleProgramTest("qx17-terminal") {}

    Played Play(const std::string& script, const std::vector<std::string>& arguments, unsigned short rows = 24)
    {
        Played played{RunOnTerminal(Simulated(script), arguments, GetParam(), rows, 60s), CTerminalModel(rows), {}};
        played.terminal.Feed(played.run.output);
        played.lines = played.terminal.Lines();
        EXPECT_FALSE(played.run.timedOut);
        EXPECT_TRUE(played.terminal.unknown.empty()) << played.terminal.unknown.front();
        // Every line drawn in place fits the width, one column to spare,
        // and the board is never higher than the screen.
        for (const CTerminalModel::Erased& line : played.terminal.erased)
            EXPECT_LT(line.columns, GetParam()) << line.text;
        EXPECT_LE(played.terminal.farthestUp + 2, rows);
        return played;
    }

    std::size_t Width() const { return GetParam(); }
};

TEST_P(TerminalFormsTest, OneUpdateShowsItsStepsInOrderOnABarOfItsOwn)
{
    // Two replies held for a moment each, so that the redraws see the
    // download under way, not only its end.
    const Played played = Play("data#2000 late 400\ndata#6000 late 400\n", {"--yes"});
    EXPECT_EQ(ExitStatus(played.run.status), 0) << played.run.output;

    // What was redrawn is the bar alone, and its steps went forward.
    static const std::regex bar("^(data|erase|version|end|check) +\\[[#.]+\\] +[0-9]+%( .*)?$");
    static const std::regex restart("^restart +[0-9]{2}:[0-9]{2}  waiting for the (controller to )?restart$");
    std::size_t step = 0;
    bool sawData = false;
    bool sawRestart = false;
    for (const CTerminalModel::Erased& line : played.terminal.erased) {
        const bool isBar = std::regex_match(line.text, bar);
        const bool isRestart = std::regex_match(line.text, restart);
        ASSERT_TRUE(isBar || isRestart) << "a message on the bar's line: " << line.text;
        const std::string word = line.text.substr(0, line.text.find(' '));
        EXPECT_GE(StepIndex(word), step) << line.text;
        step = std::max(step, StepIndex(word));
        sawData = sawData || word == "data";
        sawRestart = sawRestart || isRestart;
        if (word == "data" && Width() >= 60) {
            EXPECT_NE(line.text.find("/128 KiB"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(sawData);
    EXPECT_TRUE(sawRestart) << "the restart's wait is not said";

    // What stays: the log's lines whole, each on a line of its own, and the
    // last bar, done.
    EXPECT_TRUE(Contains(played.lines, "Current version: v01.25"));
    EXPECT_TRUE(Contains(played.lines, "Update complete, new version is FW v01.26"));
    std::vector<std::string> bars;
    std::ranges::copy_if(played.lines, std::back_inserter(bars),
                         [](const std::string& line) { return line.find("] ") != std::string::npos; });
    ASSERT_EQ(bars.size(), 1U) << "stale bars left on the screen";
    EXPECT_TRUE(std::regex_match(bars[0], std::regex("^done +\\[#+\\] 100%  128/128 KiB( +[0-9]{2}:[0-9]{2})?$")))
        << bars[0];
    EXPECT_EQ(played.lines.back(), bars[0]);
}

TEST_P(TerminalFormsTest, AStationSaysWhatToDoWithEachUnit)
{
    const Played played = Play("units 2\nleave 300\nnext 300\nunit 2\ndata#100 vanish\n",
                               {"--station", "--yes", "--wait=2"});
    EXPECT_EQ(ExitStatus(played.run.status), 1) << played.run.output;
    const std::vector<std::string> expected{
        "Unit 1: completed, SIM0001 (port sim-1), 01.25 -> 01.26",
        "Next: remove SIM0001 (port sim-1)",
        "Next: plug in the next unit (port sim-1); Ctrl-C to stop",
        "Unit 2: update-failed, SIM0002 (port sim-1), 01.25",
        "Next: SIM0002 (port sim-1) failed: plug the controller in again in its boot loader and update again; keep "
        "it plugged in until the update completes",
        "Next: plug in the next unit (port sim-1); Ctrl-C to stop",
    };
    std::vector<std::string> guidance;
    std::ranges::copy_if(played.lines, std::back_inserter(guidance), [](const std::string& line) {
        return line.starts_with("Unit ") || line.starts_with("Next: ");
    });
    EXPECT_EQ(guidance, expected);
    for (const std::string& line : played.lines)
        EXPECT_TRUE(line.find("] ") == std::string::npos || line.starts_with("done ") || line.starts_with("data "))
            << "a stale or shared line: " << line;
}

TEST_P(TerminalFormsTest, TheBoardFitsTheWidthAndTheRows)
{
    // Twelve units on eight rows: six lines of the board, the last counting
    // the units it has no room for.
    const Played played = Play("units 12 together\n", {"--all", "--yes"}, 8);
    EXPECT_EQ(ExitStatus(played.run.status), 0) << played.run.output;
    static const std::regex line("^SIM00[0-9]{2} .*(start-up|start|check|erase|data|version|end|restart) +"
                                 "\\[[#.]+\\] +[0-9]+%( .*)?$");
    // Cut, where it must be, at a character.
    static const std::regex more("^… and [0-9]+ more: [0-9]+ [a-z-]+(, [0-9]+ [a-z-]+)*(,? ?[0-9]* ?[a-z-]*…)?$");
    bool counted = false;
    for (const CTerminalModel::Erased& erased : played.terminal.erased) {
        const bool isMore = std::regex_match(erased.text, more);
        counted = counted || isMore;
        EXPECT_TRUE(isMore || std::regex_match(erased.text, line)) << "not a board line: " << erased.text;
    }
    EXPECT_TRUE(counted);
    // Nothing of the board stays once the units have ended.
    for (const std::string& shown : played.lines)
        EXPECT_EQ(shown.find("] "), shown.starts_with("[SIM") ? shown.find("] ") : std::string::npos)
            << "a stale board line: " << shown;
    for (int unit = 1; unit <= 12; ++unit) {
        char name[16];
        std::snprintf(name, sizeof name, "SIM%04d", unit);
        EXPECT_TRUE(Contains(played.lines, std::string("Next: remove ") + name + " (port sim-" +
                                               std::to_string(unit) + ")"))
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, TerminalFormsTest, ::testing::Values(40, 60, 100),
                         [](const auto& width) { return std::to_string(width.param) + "Columns"; });

// Below 40 columns nothing is redrawn: the steps are plain lines.
class NarrowTerminalTest : public TerminalFormsTest {};

TEST_P(NarrowTerminalTest, StepsArePlainLines)
{
    const Played played = Play("", {"--yes"});
    EXPECT_EQ(ExitStatus(played.run.status), 0);
    EXPECT_TRUE(played.terminal.erased.empty()) << played.terminal.erased.front().text;
    EXPECT_TRUE(Contains(played.lines, "00:00 erasing the flash") || Contains(played.lines, "00:01 erasing the flash"));
    EXPECT_TRUE(std::ranges::any_of(played.lines, [](const std::string& line) {
        return line.ends_with("waiting for the controller to restart");
    }));
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTerminalTest, ::testing::Values(30),
                         [](const auto& width) { return std::to_string(width.param) + "Columns"; });

} // namespace
} // namespace qx17::test::cli
