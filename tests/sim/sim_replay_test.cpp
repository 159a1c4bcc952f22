// Controllers that replay a trace: what they answer, when, what a replay that
// goes astray reports, and the "replay" statement of a fault script. The
// traces are made here, by the decorator over the simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "descriptor/string_util.h"
#include "hid/hid_device.h"
#include "protocol/boot_report.h"
#include "sim/fault_script.h"
#include "sim/replay_platform.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"
#include "trace/trace_format.h"
#include "trace/tracing_platform.h"

namespace qx17 {
namespace {

using simtest::Clock;
using simtest::Since;
using std::chrono::milliseconds;

constexpr std::uint32_t kTimeoutMs = 60;

// One exchange: the report written and how its write ended, then the reply
// read (its status byte) and how the read ended.
struct Exchange {
    BootCommand command;
    TransferEnd write;
    TransferEnd read;
};

// A trace of `exchanges` with a simulated controller that `script` drives;
// each exchange's ends are checked as the trace is made.
std::string Record(const std::string& script, const std::vector<Exchange>& exchanges,
                   std::optional<unsigned> unit = std::nullopt)
{
    auto sim = std::make_shared<CSimPlatform>();
    sim->AddShippedController(0, simtest::Script(script));
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    writer->Header({"qx17-test", "3.0.1.10", "run", "host", "platform", "2026-12-18T09:12:03.117Z", {}});
    auto traced = std::make_shared<CTracingPlatform>(sim, writer);
    traced->SetUnit(unit);
    CHIDDevice link(traced);
    EXPECT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    for (const Exchange& exchange : exchanges) {
        HidReport reply{};
        EXPECT_EQ(link.WriteReport(BuildCommandReport(exchange.command)), exchange.write);
        EXPECT_EQ(link.ReadReport(reply), exchange.read);
    }
    return writer->Text();
}

Trace Parsed(const std::string& text)
{
    const TraceRead read = ReadTrace(text);
    EXPECT_TRUE(read.ok) << read.error;
    return read.trace;
}

FaultScript ReplayScript(const std::string& words = "replay t.jsonl")
{
    return simtest::Script(words);
}

class ReplayTest : public ::testing::Test {
protected:
    std::shared_ptr<IHidPlatform> Replay(const std::string& text, const std::string& script = "replay t.jsonl fast")
    {
        std::string error;
        auto platform = MakeReplayPlatform(Parsed(text), "'t.jsonl'", ReplayScript(script),
                                           [this](const std::string& line) { reports.push_back(line); }, error);
        EXPECT_TRUE(platform) << error;
        return platform;
    }

    std::vector<std::string> reports;
};

// The healthy exchanges of a start code and an erase.
const std::vector<Exchange> kGreetAndErase = {
    {BootCommand::Start, TransferEnd::Completed, TransferEnd::Completed},
    {BootCommand::Erase, TransferEnd::Completed, TransferEnd::Completed},
};

TEST_F(ReplayTest, AnswersAsTheTraceSaysAndIsListedAsItWas)
{
    const std::string text = Record("erase silent\nend stall\n",
                                    {{BootCommand::Start, TransferEnd::Completed, TransferEnd::Completed},
                                     {BootCommand::Erase, TransferEnd::Completed, TransferEnd::TimedOut},
                                     {BootCommand::Erase, TransferEnd::Completed, TransferEnd::Completed},
                                     {BootCommand::End, TransferEnd::TimedOut, TransferEnd::TimedOut}});
    const Trace trace = Parsed(text);
    auto platform = Replay(text);
    const CHidEnumeration present = simtest::EnumerateOrFail(*platform);
    ASSERT_EQ(present.Interfaces().size(), 1u);
    EXPECT_EQ(present.Interfaces()[0].path, "sim:0");
    EXPECT_EQ(present.Interfaces()[0].serialNumber, "SIM0001");
    EXPECT_EQ(present.Interfaces()[0].portPath, "sim-1");

    CHIDDevice link(platform);
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    const auto started = Clock::now();
    for (const TraceTransfer& recorded : trace.transfers) {
        HidReport reply{};
        if (recorded.direction == TraceDirection::Write) {
            HidReport report{};
            std::copy(recorded.bytes.begin(), recorded.bytes.end(), report.begin());
            EXPECT_EQ(link.WriteReport(report), recorded.end) << recorded.line;
        } else {
            EXPECT_EQ(link.ReadReport(reply), recorded.end) << recorded.line;
            if (recorded.end == TransferEnd::Completed) {
                EXPECT_TRUE(std::ranges::equal(reply, recorded.bytes)) << recorded.line;
            }
        }
    }
    // Fast: the two time-outs and the held write are not waited out.
    EXPECT_LT(Since(started), milliseconds(kTimeoutMs));
    platform.reset();
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(ReplayTest, TakesTheRecordedTimeUnlessFast)
{
    const std::string text = Record("start silent\n", {{BootCommand::Start, TransferEnd::Completed,
                                                        TransferEnd::TimedOut}});
    CHIDDevice link(Replay(text, "replay t.jsonl"));
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    HidReport reply{};
    link.WriteReport(BuildCommandReport(BootCommand::Start));
    const auto started = Clock::now();
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);
    EXPECT_GE(Since(started), milliseconds(kTimeoutMs));
}

TEST_F(ReplayTest, ADifferingReportNamesTheTransferAndBothReportsAndTheControllerFallsSilent)
{
    auto platform = Replay(Record("", kGreetAndErase));
    CHIDDevice link(platform);
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    HidReport reply{};
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::Completed);
    // The third transfer of the trace is the erase code; this is the end code.
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::End)), TransferEnd::Completed);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& said = reports[0];
    EXPECT_NE(said.find("transfer 3 (line 5 of 't.jsonl')"), std::string::npos) << said;
    EXPECT_NE(said.find("the updater wrote " + ReportForPeople(BuildCommandReport(BootCommand::End))),
              std::string::npos) << said;
    EXPECT_NE(said.find("the trace has the write of " + ReportForPeople(BuildCommandReport(BootCommand::Erase))),
              std::string::npos) << said;
    EXPECT_NE(said.find("the replay ends"), std::string::npos) << said;
    // From then on it takes every report and answers none, whatever was sent.
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Completed);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);
    platform.reset();
    EXPECT_EQ(reports.size(), 1u) << "a replay that stopped has said why once";
}

TEST_F(ReplayTest, ATransferOfTheWrongKindOrBeyondTheTraceIsReported)
{
    {
        auto platform = Replay(Record("", kGreetAndErase));
        CHIDDevice link(platform);
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        HidReport reply{};
        EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("transfer 1 (line 3 of 't.jsonl'): the updater read, where the trace has the write of "
                              "00 55 4f c4"),
              std::string::npos)
        << reports[0];

    reports.clear();
    {
        auto platform = Replay(Record("", {kGreetAndErase[0]}));
        CHIDDevice link(platform);
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        HidReport reply{};
        link.WriteReport(BuildCommandReport(BootCommand::Start));
        link.ReadReport(reply);
        link.WriteReport(BuildCommandReport(BootCommand::Erase));
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the updater wrote 00 55 4f c1"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("after the trace's last transfer, transfer 2 (line 4 of 't.jsonl')"), std::string::npos)
        << reports[0];
}

TEST_F(ReplayTest, ATraceNotUsedUpIsReportedAsThePlatformGoes)
{
    {
        auto platform = Replay(Record("", kGreetAndErase));
        CHIDDevice link(platform);
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        HidReport reply{};
        link.WriteReport(BuildCommandReport(BootCommand::Start));
        link.ReadReport(reply);
        EXPECT_TRUE(reports.empty());
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the trace was not used up: transfer 3 (line 5 of 't.jsonl'), the write of 00 55 4f c1"),
              std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("nor 1 transfer after it"), std::string::npos) << reports[0];
}

TEST_F(ReplayTest, AControllerThatLeftIsGoneUntilTheTraceComesBackToIt)
{
    // Recorded: the controller leaves at the erase; a new connection finds
    // it again (it was plugged in again), and a third finds nothing.
    auto sim = std::make_shared<CSimPlatform>();
    const FaultScript vanishing = simtest::Script("erase vanish\n");
    auto device = sim->AddShippedController(0, vanishing);
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    writer->Header({});
    {
        CHIDDevice link(std::make_shared<CTracingPlatform>(sim, writer));
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Disconnected);
        sim->AddShippedController(0);
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        EXPECT_EQ(link.Path(), "sim:1");
        EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    }
    // Both connections were to controllers of the same path in a real
    // replug; here the second has a path of its own, so both are listed.
    auto platform = Replay(writer->Text());
    CHIDDevice link(platform);
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Disconnected);
    EXPECT_EQ(simtest::PathsOf(simtest::EnumerateOrFail(*platform).Interfaces()), std::vector<std::string>{"sim:1"});
}

// Greets the controller of `link` once.
void Greet(CHIDDevice& link)
{
    HidReport reply{};
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::Completed);
}

TEST_F(ReplayTest, ReplaysEachUnitAsAControllerOfItsOwn)
{
    // Two units side by side, as --all traces them.
    auto sim = std::make_shared<CSimPlatform>();
    sim->AddShippedController(0);
    sim->AddShippedController(1);
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    writer->Header({});
    const auto traced = std::make_shared<CTracingPlatform>(sim, writer);
    {
        CHIDDevice first(traced->ForUnit(1));
        CHIDDevice second(traced->ForUnit(2));
        ASSERT_TRUE(first.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        ASSERT_TRUE(second.Open(kSimVendorId, kSimProductId[1], kTimeoutMs));
        Greet(second);
        Greet(first);
        Greet(first);
    }
    {
        auto platform = Replay(writer->Text());
        EXPECT_EQ(simtest::PathsOf(simtest::EnumerateOrFail(*platform).Interfaces()),
                  (std::vector<std::string>{"sim:0", "sim:1"}));
        CHIDDevice first(platform);
        CHIDDevice second(platform);
        ASSERT_TRUE(first.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        ASSERT_TRUE(second.Open(kSimVendorId, kSimProductId[1], kTimeoutMs));
        Greet(first);
        Greet(first);
        Greet(second);
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(ReplayTest, AStationsUnitsAreReplayedOneAtATime)
{
    // Units one after another at one socket, as a station traces them.
    auto sim = std::make_shared<CSimPlatform>();
    sim->AddShippedController(0);
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    writer->Header({});
    const auto traced = std::make_shared<CTracingPlatform>(sim, writer);
    CHIDDevice link(traced);
    for (const unsigned unit : {1u, 2u}) {
        traced->SetUnit(unit);
        ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
        Greet(link);
    }
    link.Close();
    const Trace trace = Parsed(writer->Text());

    std::string error;
    EXPECT_FALSE(MakeReplayPlatform(trace, "'t.jsonl'", ReplayScript(), {}, error));
    EXPECT_NE(error.find("units 1 and 2 of the trace 't.jsonl' both went to sim:0"), std::string::npos) << error;
    EXPECT_NE(error.find("replay 't.jsonl' unit <k>"), std::string::npos) << error;
    EXPECT_FALSE(MakeReplayPlatform(trace, "'t.jsonl'", ReplayScript("replay t.jsonl unit 3"), {}, error));
    EXPECT_NE(error.find("has no unit 3 (its units: 1, 2)"), std::string::npos) << error;

    auto second = MakeReplayPlatform(trace, "'t.jsonl'", ReplayScript("replay t.jsonl fast unit 2"),
                                     [this](const std::string& line) { reports.push_back(line); }, error);
    ASSERT_TRUE(second) << error;
    CHIDDevice replayed(second);
    ASSERT_TRUE(replayed.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    Greet(replayed);
    second.reset();
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(ReplayTest, SaveHoldsTheFlashTheReplayedConversationLeaves)
{
    const test::CTemporaryFolder folder("qx17-replay");
    const std::filesystem::path flash = folder / "flash.bin";
    const std::string text = Record("", {{BootCommand::Start, TransferEnd::Completed, TransferEnd::Completed},
                                         {BootCommand::Erase, TransferEnd::Completed, TransferEnd::Completed},
                                         {BootCommand::End, TransferEnd::Completed, TransferEnd::Completed}});
    CHIDDevice link(Replay(text, "replay t.jsonl fast\nsave " + flash.string()));
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kTimeoutMs));
    HidReport reply{};
    for (const BootCommand command : {BootCommand::Start, BootCommand::Erase, BootCommand::End}) {
        link.WriteReport(BuildCommandReport(command));
        link.ReadReport(reply);
    }
    // Erased and closed: all of it 0xFF.
    EXPECT_EQ(test::ReadBytes(flash), std::vector<std::uint8_t>(kSimFlashSize, 0xFF));
}

// ---- the script's statement -------------------------------------------------------

TEST(ReplayScript, TheStatementAndWhatMayGoWithIt)
{
    const FaultScriptParse parsed = ParseFaultScript("# from the field\nreplay /tmp/t.jsonl fast unit 3\nsave f.bin\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.script.replayPath, "/tmp/t.jsonl");
    EXPECT_TRUE(parsed.script.replayFast);
    EXPECT_EQ(parsed.script.replayUnit, 3u);
    EXPECT_EQ(parsed.script.replayLine, 2u);

    const struct {
        const char* script;
        const char* error;
    } bad[] = {
        {"replay", "line 1: 'replay' needs the name of a trace file"},
        {"replay t.jsonl slow", "line 1: unexpected 'slow' after the trace's name (fast, or unit <k>)"},
        {"replay t.jsonl unit", "line 1: 'replay ... unit' needs the number of a unit"},
        {"replay t.jsonl unit 0", "line 1: 'replay ... unit' needs the number of a unit"},
        {"replay t.jsonl fast fast", "line 1: unexpected 'fast'"},
        {"replay a\nreplay b", "line 2: 'replay' is given twice (first on line 1)"},
        {"delay 1\nreplay t.jsonl", "line 1: 'delay' does not go with 'replay' (line 2)"},
        {"replay t.jsonl\nerase refuse", "line 2: 'erase' does not go with 'replay' (line 1)"},
    };
    for (const auto& c : bad) {
        const FaultScriptParse refused = ParseFaultScript(c.script);
        EXPECT_FALSE(refused.ok) << c.script;
        EXPECT_EQ(refused.error.rfind(c.error, 0), 0u) << c.script << ": " << refused.error;
    }
}

TEST(ReplayScript, ATraceThatCantBeReplayedIsRefusedBeforeAnyControllerIsMade)
{
    const test::CTemporaryFolder folder("qx17-replay");
    const std::string good = Record("", kGreetAndErase);
    std::ofstream(folder / "good.jsonl") << good;
    std::ofstream(folder / "bad.jsonl") << good << "{\"type\":\"read\",\"t\":1,\"us\":1,\"bytes\":\"0g\",\"end\":\"completed\"}\n";
    const auto path = [&folder](const char* name) { return (folder / name).string(); };
    // As a message shows a path: quoted, a Windows path's backslashes escaped.
    const auto shown = [](const std::string& text) { return QuoteForMessage(text, 256); };
    const struct {
        std::string script;
        std::string error;
    } cases[] = {
        {"\n\nreplay " + path("missing.jsonl"), "line 3: can't read the trace " + shown(path("missing.jsonl")) + ": "},
        {"replay " + folder.Path().string(), "line 1: can't read the trace " + shown(folder.Path().string()) +
                                                 ": it is a directory"},
        {"replay " + path("bad.jsonl"), "line 1: the trace " + shown(path("bad.jsonl")) +
                                            " is no trace this program can replay: line 7: 'bytes' must be 66 hex"},
        {"replay " + path("good.jsonl") + " unit 2", "line 1: the trace " + shown(path("good.jsonl")) +
                                                         " has no unit 2 (it is the trace of one controller)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(MakeSimulatedHidPlatform(c.script, &error)) << c.script;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.script << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(MakeSimulatedHidPlatform("replay " + path("good.jsonl"), &error)) << error;
    EXPECT_FALSE(MakeSimPlatform("replay " + path("good.jsonl"), &error));
}

} // namespace
} // namespace qx17
