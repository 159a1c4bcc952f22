// A support case that replays: qx17-updater-cli --trace FILE against the
// simulated controller, then the same program against a controller that
// replays FILE, must end the same way, whatever went wrong in the first run.
// The program under test is the built one, or what QX17_CLI_COMMAND names
// (scripts/test-windows.sh: the Windows program under Wine).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"
#include "tests/support/posix/cli_child.h"
#include "tests/support/posix/console_program_test.h"
#include "trace/trace_format.h"

namespace qx17::test {
namespace {

using Json = nlohmann::json;
using cli::CChild;
using cli::ExitStatus;

// What a run showed a person or a script: everything but its times and its
// run's ID.
struct Seen {
    int status = -1;
    std::vector<std::string> log;   // the log's lines
    std::vector<std::string> boxes; // each box's caption and text
    Json result;                    // the result object(s), without times
    std::string err;

    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    out << "exit " << seen.status << "\n";
    for (const std::string& line : seen.log)
        out << "  log: " << line << "\n";
    for (const std::string& box : seen.boxes)
        out << "  box: " << box << "\n";
    return out << "  result: " << seen.result.dump() << "\n  stderr: " << seen.err;
}

std::string WithoutCarriageReturns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

class TraceRunTest : public cli::ConsoleProgramTest {
protected:
    TraceRunTest() : ConsoleProgramTest("qx17-cli-trace") {}

    std::string TracePath() const { return Path("t.jsonl").string(); }

    // A run with --json; its objects taken apart.
    Seen RunJson(const std::string& script, std::vector<std::string> arguments)
    {
        arguments.push_back("--json");
        auto child = Start(script, arguments);
        Seen seen;
        seen.status = ExitStatus(child->Wait());
        seen.result = Json::array();
        for (const std::string& line : child->OutputLines()) {
            Json object = Json::parse(line, nullptr, false);
            EXPECT_FALSE(object.is_discarded()) << line;
            const std::string type = object.value("type", "");
            if (type == "log") {
                seen.log.push_back(object.value("text", ""));
            } else if (type == "box") {
                seen.boxes.push_back(object.value("caption", "") + ": " + object.value("text", ""));
            } else if (type == "result") {
                for (const char* key : {"runId", "startedAt", "endedAt", "durationMs"})
                    object.erase(key);
                seen.result.push_back(object);
            }
        }
        seen.err = WithoutCarriageReturns(Err());
        return seen;
    }

    // The script that replays the trace, fast, and saves the flash it leaves.
    std::string Replay(const std::string& extra = "") const
    {
        return "replay " + TracePath() + " fast\nsave " + Path("replayed.bin").string() + "\n" + extra;
    }

    Trace ReadBack() const
    {
        const TraceRead read = ReadTrace(ReadFile(TracePath()));
        EXPECT_TRUE(read.ok) << read.error;
        return read.trace;
    }
};

// ---- the round trip, for a clean update and each action of the fault scripts ----

struct RoundTrip {
    const char* name;
    const char* faults;
    int status;
};

void PrintTo(const RoundTrip& tested, std::ostream* out)
{
    *out << tested.name;
}

class TraceRoundTripTest : public TraceRunTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(TraceRoundTripTest, TracedThenReplayedEndsTheSameWay)
{
    const RoundTrip& c = GetParam();
    const std::string flash = Path("traced.bin").string();
    const Seen traced = RunJson(std::string(c.faults) + "save " + flash + "\n", {"--yes", "--trace", TracePath()});
    EXPECT_EQ(traced.status, c.status) << traced;
    const Trace trace = ReadBack();
    ASSERT_EQ(trace.controllers.size(), 1u);
    EXPECT_EQ(trace.header.program, "qx17-updater-cli");

    const Seen replayed = RunJson(Replay(), {"--yes"});
    EXPECT_EQ(replayed, traced) << "traced:\n" << traced << "\nreplayed:\n" << replayed;
    if (c.status == 0) {
        // The simulated boot loader wrote the image; the replay's leaves the same.
        EXPECT_EQ(ReadFile(flash), ShippedImage());
        EXPECT_EQ(ReadFile(Path("replayed.bin")), ShippedImage());
    }
}

// Each action of the fault scripts at least once; the time-outs (silent,
// stall) cost their whole 3 s when traced and nothing when replayed. A late
// reply past the time-out is read by the retry's read, whose own reply then
// answers the next report: what crosses the bus is replayed, whatever it means.
INSTANTIATE_TEST_SUITE_P(Cases, TraceRoundTripTest,
                         ::testing::Values(RoundTrip{"Clean", "", 0},
                                           RoundTrip{"RetriedFaults",
                                                     "erase refuse x2\ndata#10 garbage\ndata#20 short 5\n"
                                                     "data#30 late 200\nend stall\n",
                                                     0},
                                           RoundTrip{"SilentThenRefused", "erase silent\nerase#2 refuse x2\n", 1},
                                           RoundTrip{"LateBeyondTheTimeOut", "data#4096 late 3500\n", 0},
                                           RoundTrip{"Vanished", "data#4096 vanish\n", 1},
                                           RoundTrip{"NotInUpgradeMode", "start garbage always\n", 4}),
                         [](const ::testing::TestParamInfo<RoundTrip>& param) { return param.param.name; });

// As a support desk runs it: a text run with a fault script, traced, and the
// trace replayed, with the same exit status, log and box.
TEST_F(TraceRunTest, TheFaultScriptsRunReplaysToTheSameStatusAndBox)
{
    const std::string faults = "erase refuse x2\ndata#4000 refuse x3\n";
    auto traced = Start(faults, {"--yes", "--trace", TracePath()});
    const int status = ExitStatus(traced->Wait());
    EXPECT_EQ(status, 1);
    const std::vector<std::string> log = traced->OutputLines();
    const std::string err = Err();
    EXPECT_NE(err.find("Device download data Error(1835)"), std::string::npos) << err;

    auto replayed = Start(Replay(), {"--yes"});
    EXPECT_EQ(ExitStatus(replayed->Wait()), status);
    EXPECT_EQ(replayed->OutputLines(), log);
    // The box, and the line that explains it, are the same; the progress
    // lines' times are the replay's own.
    const auto boxesOf = [](const std::string& text) {
        std::vector<std::string> boxes;
        for (const std::string& line : Lines(WithoutCarriageReturns(text))) {
            if (!line.empty() && !std::isdigit(static_cast<unsigned char>(line[0])))
                boxes.push_back(line);
        }
        return boxes;
    };
    EXPECT_EQ(boxesOf(Err()), boxesOf(err));
}

// ---- what goes astray ------------------------------------------------------------

TEST_F(TraceRunTest, AReplayThatMeetsADifferingReportNamesTheTransferAndBothReports)
{
    ASSERT_EQ(RunJson("", {"--yes", "--connect-only", "--trace", TracePath()}).status, 0);
    // The start code as recorded had one byte more.
    std::string text = ReadFile(TracePath());
    const std::string start = "00554fc400";
    const std::size_t at = text.find(start);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, start.size(), "00554fc401");
    std::ofstream(TracePath(), std::ios::trunc) << text;

    const Seen replayed = RunJson(Replay(), {"--yes", "--connect-only"});
    // The controller answers no more: the start code's attempts time out.
    EXPECT_EQ(replayed.status, 4) << replayed;
    EXPECT_NE(replayed.err.find("replay: transfer 1 (line 3 of '" + TracePath() + "'): the updater wrote 00 55 4f c4 00 "
                                "00"),
              std::string::npos)
        << replayed.err;
    EXPECT_NE(replayed.err.find("where the trace has the write of 00 55 4f c4 01 00"), std::string::npos)
        << replayed.err;
}

TEST_F(TraceRunTest, ATraceNotUsedUpIsSaidAtTheEnd)
{
    ASSERT_EQ(RunJson("", {"--yes", "--connect-only", "--trace", TracePath()}).status, 0);
    const Seen replayed = RunJson(Replay(), {"--list"});
    EXPECT_EQ(replayed.status, 0) << replayed;
    EXPECT_NE(replayed.err.find("replay: the trace was not used up: transfer 1 (line 3 of '" + TracePath() +
                                "'), the write of 00 55 4f c4"),
              std::string::npos)
        << replayed.err;
}

// ---- bad traces, before any controller is touched ----------------------------------

TEST_F(TraceRunTest, ATraceThatIsNoTraceIsRefusedWithItsLineAndExitTwo)
{
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"a support log", "2026-12-18T09:12:03.117Z  qx17-updater-cli 3.0.1.10\n", "line 1: not a trace"},
        {"bytes of the wrong length",
         TraceHeaderLine({}) + "{\"type\":\"controller\",\"path\":\"sim:0\",\"vendorId\":\"0x1209\","
                               "\"productId\":\"0x0001\"}\n{\"type\":\"write\",\"t\":0,\"us\":0,\"bytes\":\"0055\","
                               "\"end\":\"completed\"}\n",
         "line 3: 'bytes' must be 66 hex digits"},
    };
    for (const auto& c : cases) {
        std::ofstream(TracePath(), std::ios::trunc) << c.text;
        const Seen seen = RunJson(Replay(), {"--yes"});
        EXPECT_EQ(seen.status, 2) << c.name << seen;
        ASSERT_EQ(seen.result.size(), 1u) << c.name;
        EXPECT_EQ(seen.result[0]["status"], "setting-error") << c.name;
        EXPECT_TRUE(seen.log.empty()) << c.name << ": nothing was started";
    }
}

TEST_F(TraceRunTest, TheTraceOptionNeedsAFileItCanWrite)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--yes", "--trace", Path("missing/t.jsonl").string()},
          std::vector<std::string>{"--yes", "--trace", Path("").string()},
          std::vector<std::string>{"--info", "--trace", TracePath()},
          std::vector<std::string>{"--yes", "--trace"}}) {
        const Seen seen = RunJson("", arguments);
        EXPECT_EQ(seen.status, 2) << arguments[2 % arguments.size()];
        EXPECT_TRUE(seen.log.empty()) << arguments[2 % arguments.size()];
    }
}

// ---- a crash keeps what came before -------------------------------------------------

TEST_F(TraceRunTest, AKilledRunLeavesATraceOfEverythingBeforeIt)
{
    auto child = Start("", {"--yes", "--json", "--trace", TracePath()});
    // Killed in the middle of the download, with no chance to close the file.
    // Progress is told at its latest, so a busy machine may skip a position:
    // any from the middle on will do.
    ASSERT_TRUE(child->ReadUntil([](const std::string& line) {
        const std::size_t at = line.find("\"position\":");
        if (at == std::string::npos)
            return false;
        const int position = std::atoi(line.c_str() + at + 11);
        return position >= 500 && position < 900;
    }));
    child->Signal(SIGKILL);
    child->Wait();
    const Trace trace = ReadBack();
    ASSERT_FALSE(trace.transfers.empty());
    // Up to the report of the position seen, at the least: the greeting, the
    // erase and half the data.
    EXPECT_GE(trace.transfers.size(), 2u * (2 + 4000));
    EXPECT_LT(trace.transfers.size(), 2u * 8195);
    EXPECT_EQ(trace.transfers.back().phase, "data");
}

// ---- several units -------------------------------------------------------------------

TEST_F(TraceRunTest, EachUnitsLinesCarryItsNumberAndTheUnitsReplayTogether)
{
    const std::string units = "units 2 together\nunit 2\nerase refuse always\n";
    const Seen traced = RunJson(units, {"--all", "--yes", "--trace", TracePath()});
    EXPECT_EQ(traced.status, 1) << traced;
    const Trace trace = ReadBack();
    EXPECT_EQ(trace.Units(), (std::vector<unsigned>{1, 2}));
    for (const TraceTransfer& transfer : trace.transfers)
        ASSERT_TRUE(transfer.unit) << transfer.line;

    const Seen replayed = RunJson(Replay(), {"--all", "--yes"});
    EXPECT_EQ(replayed.status, traced.status);
    // Units side by side end in any order; each ends the same.
    const auto sorted = [](const Seen& seen) {
        std::multiset<std::string> lines(seen.log.begin(), seen.log.end());
        for (const Json& result : seen.result)
            lines.insert(result.dump());
        return lines;
    };
    EXPECT_EQ(sorted(replayed), sorted(traced)) << "traced:\n" << traced << "\nreplayed:\n" << replayed;
}

} // namespace
} // namespace qx17::test
