// qx17-updater-cli as a user runs it: the built program against the
// simulated controller, its standard output line by line and its exit status.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dialog/dialog_fixture.h"
#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"

namespace qx17::test {
namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
    int status = -1;
    std::vector<std::string> out; // standard output, one entry per line
    std::vector<Clock::time_point> arrived; // when each line of `out` reached the test
    Clock::time_point started;              // before the program was started
    std::string err;
};

// The Windows program ends its lines as Windows does, with CR LF; the text of
// each line must be the same.
std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// The words of `text`, which holds no quoted spaces.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The program under test is the one built beside this test, or another
// command that runs the same program (scripts/test-windows.sh: the Windows
// build's .exe under Wine, QX17_CLI_COMMAND).
class ConsoleTest : public cli::ConsoleProgramTest {
protected:
    ConsoleTest() : ConsoleProgramTest("qx17-cli") {}

    // Runs the program with `environment` (NAME=value words) in front, and
    // standard input not a terminal.
    RunResult Run(const std::string& environment, const std::string& arguments)
    {
        const std::filesystem::path errPath = Path("stderr.txt");
        RunResult result;
        result.started = Clock::now();
        cli::CChild child(Words(environment), Words(arguments), errPath);
        result.status = cli::ExitStatus(child.Wait());
        // The child reads the lines as the program flushes them and stamps
        // each by the test's own clock when it arrives: never earlier than the
        // program wrote it.
        for (const std::string& line : child.OutputLines())
            result.out.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
        result.arrived = child.Arrivals();
        result.err = WithoutCarriageReturns(ReadFile(errPath));
        return result;
    }

    std::string Script(const std::string& text)
    {
        const std::vector<std::string> settings = Simulated(text);
        return settings[0] + " " + settings[1];
    }

    std::vector<std::string> StartupLines(bool debug) const
    {
        std::vector<std::string> lines{"Simulated controller: no real device is used"};
        for (const std::wstring& line : ShippedStartupMessage())
            lines.push_back(WideToNarrowForTest(line));
        for (int variant = 0; variant < 2; ++variant) {
            lines.emplace_back("Verify bin file");
            if (debug)
                lines.emplace_back("Bin version : 01.26");
            lines.emplace_back("Bin verify passed");
        }
        return lines;
    }
};

TEST_F(ConsoleTest, CleanRunUpdatesTheSimulatedControllerAndExitsZero)
{
    const RunResult run = Run("QX17_DEVICE=simulated", "--yes");
    std::vector<std::string> expected = StartupLines(false);
    expected.insert(expected.end(),
                    {"", "Current version: v01.25", "Update complete, new version is FW v01.26"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Update complete, new version is FW V01.26\n"), std::string::npos) << run.err;
}

TEST_F(ConsoleTest, DebugSwitchAndConnectOnlyStopAfterTheHandshake)
{
    const RunResult run = Run("QX17_DEVICE=simulated", "-debug --connect-only");
    std::vector<std::string> expected = StartupLines(true);
    expected.insert(expected.end(), {"", "Current version: v01.25"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
}

struct FailureCase {
    const char* name;
    const char* script;
    int status;
    std::vector<std::string> lastLines;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const FailureCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleFailureTest : public ConsoleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConsoleFailureTest, EndsWithTheFailuresLinesAndItsExitStatus)
{
    const FailureCase& c = GetParam();
    const RunResult run = Run(Script(c.script), "--yes");
    ASSERT_GE(run.out.size(), c.lastLines.size());
    EXPECT_EQ(std::vector<std::string>(run.out.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), run.out.end()),
              c.lastLines);
    EXPECT_EQ(run.status, c.status);
    // The box that ends the run is on standard error.
    EXPECT_NE(run.err.find(c.lastLines.back() + "\n"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ConsoleFailureTest,
    ::testing::Values(FailureCase{"notInUpgradeMode", "start refuse always", 4,
                                  {"Can't enter into upgrade mode(349)", "Can't enter into upgrade mode(349)",
                                   "Can't enter into upgrade mode(349)", "Device is not in upgrade mode(408)"}},
                      FailureCase{"eraseFails", "erase refuse always", 1,
                                  {"Can't erase mcu(1654)", "Can't erase mcu(1654)", "Can't erase mcu(1654)",
                                   "Device erase flash error(1694)"}},
                      FailureCase{"controllerVanishes", "data#300 vanish", 1,
                                  {"Unknow reply code(1802)", "Unknow reply code(1802)", "Unknow reply code(1802)",
                                   "Device download data Error(1835)"}},
                      FailureCase{"getVersionRefused", "version refuse always", 1,
                                  {"Can't get version(1894)", "Can't get version(1894)", "Can't get version(1894)",
                                   "Write get version code fail(1954)"}},
                      FailureCase{"endGarbled", "end garbage always", 1,
                                  {"Unknow reply code(2013)", "Unknow reply code(2013)", "Unknow reply code(2013)",
                                   "Write end code fail(2046)"}}),
    CaseName{});

// ------------------------------------------ writes that never leave the computer
//
// A stalled report costs its write the whole time-out of the shipped descriptor,
// so these runs take seconds. Timing is checked only as a lower bound, which is
// what is right: the n-th write failure of a run cannot reach the test before n
// time-outs have passed since the program started.

std::chrono::milliseconds ShippedLinkTimeout()
{
    CDescriptorTable table;
    EXPECT_TRUE(LoadDescriptor(CResourceStore::Embedded(), 0, table, [](const std::wstring&) {}));
    return std::chrono::milliseconds(table.m_nTimeout[0]);
}

bool IsWriteFailure(const std::string& line)
{
    return line.starts_with("Write ") && line.find(" fail(") != std::string::npos;
}

// The lines after the start-up lines (which end with the second image's verdict).
std::vector<std::string> AfterStartup(const std::vector<std::string>& out)
{
    auto last = std::find(out.rbegin(), out.rend(), "Bin verify passed");
    return {last.base(), out.end()};
}

void ExpectEachWriteFailureAfterItsTimeOut(const RunResult& run)
{
    const std::chrono::milliseconds timeout = ShippedLinkTimeout();
    int failures = 0;
    for (std::size_t i = 0; i < run.out.size(); ++i) {
        if (!IsWriteFailure(run.out[i]) || run.out[i] == "Write end code fail(2046)")
            continue;
        ++failures;
        EXPECT_GE(run.arrived[i] - run.started, failures * timeout)
            << run.out[i] << " (write failure " << failures << ") came before " << failures << " time-outs";
    }
}

TEST_F(ConsoleTest, AStalledWriteInEachPhaseFailsAfterItsTimeOutAndTheRetrySucceeds)
{
    const RunResult run = Run(Script("start stall\nerase stall\ndata#4096 stall\nversion stall\nend stall\n"), "--yes");
    EXPECT_EQ(AfterStartup(run.out),
              (std::vector<std::string>{"Write start code fail(324)", "", "Current version: v01.25",
                                        "Write erase code fail(1629)", "Write data fail(1770)",
                                        "Write get version code fail(1869)", "Write end code fail(1981)",
                                        "Update complete, new version is FW v01.26"}));
    EXPECT_EQ(run.status, 0);
    ExpectEachWriteFailureAfterItsTimeOut(run);
}

struct StallCase {
    const char* name;
    const char* script;
    std::vector<std::string> lastLines;
};

void PrintTo(const StallCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class ConsoleStallTest : public ConsoleTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(ConsoleStallTest, APhaseWhoseWritesAllStallGivesUpAfterThreeTimeOuts)
{
    const StallCase& c = GetParam();
    const RunResult run = Run(Script(c.script), "--yes");
    const std::vector<std::string> after = AfterStartup(run.out);
    ASSERT_GE(after.size(), c.lastLines.size());
    EXPECT_EQ(std::vector<std::string>(after.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), after.end()),
              c.lastLines);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.lastLines.back() + "\n"), std::string::npos) << run.err;
    ExpectEachWriteFailureAfterItsTimeOut(run);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ConsoleStallTest,
    ::testing::Values(StallCase{"erase", "erase stall always",
                                {"Current version: v01.25", "Write erase code fail(1629)", "Write erase code fail(1629)",
                                 "Write erase code fail(1629)", "Device erase flash error(1694)"}},
                      StallCase{"end", "end stall always",
                                {"Current version: v01.25", "Write end code fail(1981)", "Write end code fail(1981)",
                                 "Write end code fail(1981)", "Write end code fail(2046)"}}),
    CaseName{});

TEST_F(ConsoleTest, NoControllerOnTheSystemsBusExitsThree)
{
    // No QX17_DEVICE: the system's HID devices, where no controller waits.
    const RunResult run = Run("", "--yes");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back().rfind("No access to ", 0) == 0 ? run.out[run.out.size() - 2] : run.out.back(),
              "Can't find device");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("Can't find device, Please connect device!\n"), std::string::npos);
}

TEST_F(ConsoleTest, BadUsageAndBadSettingsExitTwoWithoutTouchingADevice)
{
    const RunResult option = Run("QX17_DEVICE=simulated", "--bogus");
    EXPECT_EQ(option.status, 2);
    EXPECT_TRUE(option.out.empty());
    EXPECT_NE(option.err.find("unknown option '--bogus'"), std::string::npos);

    const RunResult device = Run("QX17_DEVICE=bogus", "--yes");
    EXPECT_EQ(device.status, 2);
    EXPECT_TRUE(device.out.empty());
    EXPECT_NE(device.err.find("QX17_DEVICE"), std::string::npos);

    const RunResult script = Run(Script("erase refuze"), "--yes");
    EXPECT_EQ(script.status, 2);
    EXPECT_TRUE(script.out.empty());

    // A script that never ends or is no file at all: one line, at once.
    for (const std::string path : {"/dev/zero", "/"}) {
        const RunResult endless = Run("QX17_DEVICE=simulated QX17_SIM_SCRIPT=" + path, "--yes");
        EXPECT_EQ(endless.status, 2) << path;
        EXPECT_TRUE(endless.out.empty()) << path;
        EXPECT_EQ(std::count(endless.err.begin(), endless.err.end(), '\n'), 1) << endless.err;
        EXPECT_EQ(endless.err.rfind("qx17-updater-cli: QX17_SIM_SCRIPT: can't read the fault script '" + path + "'", 0),
                  0U)
            << endless.err;
    }
}

TEST_F(ConsoleTest, VersionAndHelp)
{
    const RunResult version = Run("", "--version");
    // The program, then what it carries and what the window's title names.
    EXPECT_EQ(version.out, (std::vector<std::string>{
                               "qx17-updater-cli 3.0.1.10", "Firmware for variant 0: 01.26",
                               "Firmware for variant 1: 01.26",
                               "Descriptors: 1.26 (the version in the window's title, \"QX17 Updater V1.26\")"}));
    EXPECT_EQ(version.status, 0);

    const RunResult help = Run("", "--help");
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front().rfind("Usage: qx17-updater-cli", 0), 0U);
}

} // namespace
} // namespace qx17::test
