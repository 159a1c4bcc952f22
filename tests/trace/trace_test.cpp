// Traces: the lines as the decorator writes them and as the reader takes them
// back, the reader's refusals, the file the lines go to, and the decorator on
// the simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/boot_report.h"
#include "sim/fault_script.h"
#include "sim/sim_platform.h"
#include "tests/support/files.h"
#include "tests/support/temporary_folder.h"
#include "trace/trace_file.h"
#include "trace/trace_format.h"
#include "trace/trace_writer.h"
#include "trace/tracing_platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qx17 {
namespace {

using test::CTemporaryFolder;
using test::Lines;
using test::ReadFile;

// Short because a test waits it out in full when the controller stays silent; in the trace, which
// counts microseconds, it is 50,000.
constexpr std::uint32_t kShortTimeoutMs = 50;

// Fixed values, so that a header read back can be compared with a fresh call. The second entry of
// the list has empty strings, which takes empty values through the round trip as well.
TraceHeader Header()
{
    return {"qx17-test", "3.0.1.10", "0123456789abcdef0123456789abcdef", "bench-7", "Linux 6.1.0",
            "2026-12-18T09:12:03.117Z", {{0, "01.26", std::string(64, 'a')}, {1, "", ""}}};
}

std::string Hex(const HidReport& report)
{
    return ReportHex(report);
}

// Byte 0 stays zero and the code sits at index 3, so Report(0xC4) begins 00 55 4F C4 and the other
// 29 of its 33 bytes are zero.
HidReport Report(std::uint8_t code)
{
    HidReport report{};
    report[1] = 0x55;
    report[2] = 0x4F;
    report[3] = code;
    return report;
}

// Builds a transfer from the parts that a test varies. Without `bytes` the byte list stays empty,
// which is how a read that did not complete is written; an empty phase and an absent unit stand
// for lines that carry neither.
TraceTransfer Transfer(TraceDirection direction, std::uint64_t at, std::optional<HidReport> bytes, TransferEnd end,
                       std::string phase = {}, std::optional<unsigned> unit = {})
{
    TraceTransfer transfer;
    transfer.direction = direction;
    // `at` and the fixed duration are both in microseconds, so a transfer at 100 is over at 107.
    transfer.beganUs = at;
    transfer.tookUs = 7;
    if (bytes)
        transfer.bytes.assign(bytes->begin(), bytes->end());
    transfer.end = end;
    transfer.phase = std::move(phase);
    transfer.unit = unit;
    return transfer;
}

std::string Line(const TraceTransfer& transfer)
{
    std::string line;
    AppendTraceTransferLine(line, transfer);
    return line;
}

// The controller line that transfers need before them: the reader refuses a transfer whose unit,
// or absence of one, has had no controller line yet. Callers therefore put this text between the
// header and the transfers, once per unit.
std::string Controller(std::optional<unsigned> unit = {})
{
    TraceController controller;
    controller.unit = unit;
    controller.path = "/dev/hidraw3";
    controller.ids = {0x1209, 0x0001};
    controller.serial = "A7B2";
    controller.port = "1-1.2";
    return TraceControllerLine(controller);
}

// A header, a controller and one exchange, as the decorator writes them.
std::string SmallTrace()
{
    return TraceHeaderLine(Header()) + Controller() +
           Line(Transfer(TraceDirection::Write, 100, Report(0xC4), TransferEnd::Completed, "connect")) +
           Line(Transfer(TraceDirection::Read, 110, Report(0xF4), TransferEnd::Completed, "connect"));
}

// ---- the lines ---------------------------------------------------------------------

TEST(TraceFormat, LinesReadBackAsTheyWereWritten)
{
    // Covers the four ways a transfer can end. A write keeps its bytes however it ended, because
    // the reader refuses a write without them; a read has bytes only when it completed. The last
    // entry has no phase, so a missing one has to read back as empty.
    const std::vector<TraceTransfer> written = {
        Transfer(TraceDirection::Write, 100, Report(0xC4), TransferEnd::Completed, "connect"),
        Transfer(TraceDirection::Read, 120, Report(0xF4), TransferEnd::Completed, "connect"),
        Transfer(TraceDirection::Write, 200, Report(0xC1), TransferEnd::TimedOut, "erase"),
        Transfer(TraceDirection::Read, 3000300, std::nullopt, TransferEnd::TimedOut, "erase"),
        Transfer(TraceDirection::Write, 3000400, Report(0xC2), TransferEnd::Disconnected, "data"),
        Transfer(TraceDirection::Read, 3000500, std::nullopt, TransferEnd::Failed),
    };
    std::string text = TraceHeaderLine(Header()) + Controller();
    for (const TraceTransfer& transfer : written)
        text += Line(transfer);

    const TraceRead read = ReadTrace(text);
    // ASSERT, because the indexing below relies on a trace that was read; the reader's message is
    // printed on failure.
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.trace.header, Header());
    ASSERT_EQ(read.trace.controllers.size(), 1u);
    const TraceController& controller = read.trace.controllers[0];
    EXPECT_EQ(controller.path, "/dev/hidraw3");
    EXPECT_EQ(controller.ids.vendorId, 0x1209);
    EXPECT_EQ(controller.ids.productId, 0x0001);
    EXPECT_EQ(controller.serial, "A7B2");
    EXPECT_EQ(controller.port, "1-1.2");
    EXPECT_EQ(controller.line, 2u);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(read.trace.transfers.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const TraceTransfer& back = read.trace.transfers[i];
        EXPECT_EQ(back.direction, written[i].direction) << i;
        EXPECT_EQ(back.beganUs, written[i].beganUs) << i;
        EXPECT_EQ(back.tookUs, written[i].tookUs) << i;
        EXPECT_EQ(back.bytes, written[i].bytes) << i;
        EXPECT_EQ(back.end, written[i].end) << i;
        EXPECT_EQ(back.phase, written[i].phase) << i;
        EXPECT_EQ(back.line, i + 3) << i;
        // An index into the trace's controllers, not a unit number; with a single controller line
        // it is 0 for all of them.
        EXPECT_EQ(back.controller, 0u) << i;
    }
    // One line per transfer, each a JSON object a person can read.
    EXPECT_EQ(Lines(text)[2], "{\"type\":\"write\",\"t\":100,\"us\":7,\"bytes\":\"" + Hex(Report(0xC4)) +
                                  "\",\"end\":\"completed\",\"phase\":\"connect\"}");
    // Index 5 is the fourth transfer, the read that timed out: the line leaves the "bytes" key out
    // altogether instead of writing an empty string.
    EXPECT_EQ(Lines(text)[5], "{\"type\":\"read\",\"t\":3000300,\"us\":7,\"end\":\"timed-out\",\"phase\":\"erase\"}");
}

TEST(TraceFormat, EachLineOfSeveralUnitsCarriesItsUnit)
{
    // The transfers come in the opposite order to the controllers, so a reader that simply took
    // the latest controller line, or matched them by position, would fail here.
    const std::string text = TraceHeaderLine(Header()) + Controller(1) + Controller(2) +
                             Line(Transfer(TraceDirection::Write, 1, Report(0xC4), TransferEnd::Completed, "connect", 2)) +
                             Line(Transfer(TraceDirection::Write, 2, Report(0xC4), TransferEnd::Completed, "connect", 1));
    const TraceRead read = ReadTrace(text);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.trace.Units(), (std::vector<unsigned>{1, 2}));
    ASSERT_EQ(read.trace.transfers.size(), 2u);
    EXPECT_EQ(read.trace.transfers[0].unit, 2u);
    // Unit 2 has the second controller line, hence index 1, although its transfer is the first.
    EXPECT_EQ(read.trace.transfers[0].controller, 1u);
    EXPECT_EQ(read.trace.transfers[1].controller, 0u);
    EXPECT_NE(Lines(text)[1].find("\"unit\":1"), std::string::npos);
}

TEST(TraceFormat, OutsideTextStaysOneLineOfAscii)
{
    TraceController controller;
    // A newline in the path would split the record in two if it were written as it is, since the
    // reader takes one line as one record.
    controller.path = "/dev/hid\nraw";
    // The serial holds a two-byte UTF-8 letter and a control character; both have to be escaped in
    // the line and come back as the same bytes.
    controller.serial = "caf\xc3\xa9\x01";
    const std::string line = TraceControllerLine(controller);
    // The first newline found is the last character, so there is exactly one and it ends the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (const char c : line)
        EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << line;
    const TraceRead read = ReadTrace(TraceHeaderLine(Header()) + line);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.trace.controllers[0].serial, controller.serial);
    EXPECT_EQ(read.trace.controllers[0].path, controller.path);
}

// ---- what a crash leaves ------------------------------------------------------------

TEST(TraceFormat, ACutOffLastLineEndsTheTrace)
{
    const std::string whole = SmallTrace();
    // The first 40 characters of this line run up to the opening quote of its "bytes" value, so
    // what is left is neither whole JSON nor ended by a newline.
    const std::string cut = whole + Line(Transfer(TraceDirection::Write, 300, Report(0xC1), TransferEnd::Completed))
                                        .substr(0, 40);
    // Three endings a crash can leave: a broken line, a broken line followed by zeros, and whole
    // lines followed by zeros. The zeros are there because the file is extended in steps ahead of
    // what is written. In each case the two whole transfers must survive and the rest must not
    // count as an error.
    for (const std::string& text : {cut, cut + std::string(4096, '\0'), whole + std::string(100, '\0')}) {
        const TraceRead read = ReadTrace(text);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.trace.transfers.size(), 2u);
    }
    // Lines ended as Windows ends them read the same.
    std::string crlf;
    // Lines gives the text without its line ends, so each one is put back here as a carriage
    // return and a newline.
    for (const std::string& line : Lines(whole))
        crlf += line + "\r\n";
    const TraceRead read = ReadTrace(crlf);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.trace.transfers.size(), 2u);
}

// ---- what is refused --------------------------------------------------------------------

struct BadTrace {
    const char* name;
    std::string text;
    // Counted from 1, and expected both in errorLine and in the message itself.
    std::size_t line;
    // A piece of the message, not the whole of it, so that the rest of the wording can change
    // without breaking the case.
    const char* says;
};

TEST(TraceFormat, RefusesWhatIsNoTraceNamingTheLine)
{
    const std::string head = TraceHeaderLine(Header()) + Controller();
    const std::string hex = Hex(Report(0xC4));
    // Writes the JSON by hand, since the real writer takes bytes and could not produce a digit
    // that is no hex. With the right digits the line is valid, so a case built on it fails for its
    // bytes alone.
    const auto write = [](const std::string& bytes) {
        return "{\"type\":\"write\",\"t\":1,\"us\":2,\"bytes\":\"" + bytes + "\",\"end\":\"completed\"}\n";
    };
    // Each text has one thing wrong. Dropping two digits leaves 64 of the 66, adding "00" makes
    // 68, and the long line has more than 20,000 characters against a limit of 16,384. Several
    // cases put a good write after the bad line, which shows that the reader stops at the bad one
    // and does not take it for a cut-off end; the zero byte in the middle is refused for that
    // reason, while zeros at the end are accepted.
    const std::vector<BadTrace> cases = {
        {"empty", "", 1, "the trace is empty"},
        {"blank lines only", "\n\n", 2, "the trace is empty"},
        {"a support log", "2026-12-18T09:12:03.117Z  qx17-updater-cli 3.0.1.10, run 01ab\n", 1,
         "not a trace of the QX17 Updater (not JSON)"},
        {"the console's JSON Lines", "{\"schema\":2,\"type\":\"log\",\"text\":\"Verify bin file\"}\n", 1,
         "its first line is no trace header"},
        {"a header of another format", "{\"type\":\"header\",\"format\":\"pcap\",\"version\":1}\n", 1,
         "no trace header"},
        {"a newer format", "{\"type\":\"header\",\"format\":\"qx17-trace\",\"version\":2}\n", 1,
         "format version 2; this program reads version 1"},
        {"a header cut off", TraceHeaderLine(Header()).substr(0, 30), 1, "ends before its header is whole"},
        {"a second header", head + TraceHeaderLine(Header()), 3, "a second header"},
        {"a line that is no JSON", head + "write 00554f\n" + write(hex), 3, "not JSON"},
        {"a line without its type", head + "{\"t\":1}\n", 3, "without its type"},
        {"an unknown line", head + "{\"type\":\"erase\"}\n", 3, "unknown line type 'erase'"},
        {"bytes one short", head + write(hex.substr(2)), 3, "must be 66 hex digits (a 33-byte report), not 64"},
        {"bytes one long", head + write(hex + "00"), 3, "not 68"},
        {"bytes not hex", head + write("zz" + hex.substr(2)), 3, "'bytes' is not hex: 'zz"},
        {"bytes a number", head + "{\"type\":\"write\",\"t\":1,\"us\":2,\"bytes\":5,\"end\":\"completed\"}\n", 3,
         "'bytes' must be the report in hex, not '5'"},
        {"a write without bytes", head + "{\"type\":\"write\",\"t\":1,\"us\":2,\"end\":\"timed-out\"}\n", 3,
         "and is missing"},
        {"a timed-out read with bytes",
         head + "{\"type\":\"read\",\"t\":1,\"us\":2,\"bytes\":\"" + hex + "\",\"end\":\"timed-out\"}\n", 3,
         "a read that did not complete has no bytes"},
        {"an end nobody knows", head + "{\"type\":\"read\",\"t\":1,\"us\":2,\"end\":\"late\"}\n", 3,
         "'end' must be completed, timed-out, left-bus or failed, not '\"late\"'"},
        {"a negative time", head + "{\"type\":\"read\",\"t\":-1,\"us\":2,\"end\":\"failed\"}\n", 3,
         "'t' must be a whole number from 0, not '-1'"},
        {"no time at all", head + "{\"type\":\"read\",\"us\":2,\"end\":\"failed\"}\n", 3, "'t' is missing"},
        {"unit 0", head + "{\"type\":\"read\",\"t\":1,\"us\":2,\"end\":\"failed\",\"unit\":0}\n", 3,
         "a unit's number from 1"},
        {"a transfer before its controller",
         TraceHeaderLine(Header()) + write(hex), 2, "a transfer before a controller line"},
        {"a unit's transfer before its controller",
         head + "{\"type\":\"read\",\"t\":1,\"us\":2,\"end\":\"failed\",\"unit\":4}\n", 3,
         "a transfer of unit 4 before a controller line of that unit"},
        {"a controller without IDs", TraceHeaderLine(Header()) + "{\"type\":\"controller\",\"path\":\"/dev/x\"}\n", 2,
         "'vendorId' must be four hex digits"},
        {"a controller ID of five digits",
         TraceHeaderLine(Header()) +
             "{\"type\":\"controller\",\"path\":\"/dev/x\",\"vendorId\":\"0x12090\",\"productId\":\"0x0001\"}\n",
         2, "not '0x12090'"},
        {"a line too long", head + "{\"type\":\"read\",\"x\":\"" + std::string(20000, 'a') + "\"}\n" + write(hex), 3,
         "longer than 16384 bytes"},
        {"a zero byte in the middle", head + std::string(1, '\0') + "\n" + write(hex), 3, "not JSON"},
    };
    for (const BadTrace& bad : cases) {
        const TraceRead read = ReadTrace(bad.text);
        EXPECT_FALSE(read.ok) << bad.name;
        EXPECT_EQ(read.errorLine, bad.line) << bad.name << ": " << read.error;
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with its line number.
        EXPECT_EQ(read.error.rfind("line " + std::to_string(bad.line) + ": ", 0), 0u) << bad.name << ": " << read.error;
        EXPECT_NE(read.error.find(bad.says), std::string::npos) << bad.name << ": " << read.error;
        // A refused trace hands back no transfers, even where a good write follows the bad line.
        EXPECT_TRUE(read.trace.transfers.empty()) << bad.name;
    }
}

// ---- the file ---------------------------------------------------------------------------------

TEST(TraceFile, EachLineIsInTheFileAtOnceAndCloseCutsTheRest)
{
    const CTemporaryFolder folder("qx17-trace");
    const std::filesystem::path path = folder / "t.jsonl";
    // The temporary stream closes at the end of this statement, so the old text is in the file
    // before Create opens it and has to replace it.
    std::ofstream(path) << "an older trace that goes";
    const std::string text = SmallTrace();
    {
        // The block sets the moment of closing: inside it the file still has its spare zeros, and
        // leaving it destroys the CTraceFile, which cuts them off.
        std::string error;
        std::unique_ptr<CTraceFile> file = CTraceFile::Create(path, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->Append(text, error)) << error;
        // What another program (or this one after a crash) reads now: the
        // lines, then the zeros of the step the file was extended by.
        const std::string seen = ReadFile(path);
        // Fatal, so that the substr below never starts from a file shorter than its first step.
        ASSERT_GE(seen.size(), CTraceFile::kStepBytes);
        EXPECT_EQ(seen.substr(0, text.size()), text);
        // Nothing but zeros follows the text: the search starts just behind it and finds no other
        // byte.
        EXPECT_EQ(seen.find_first_not_of('\0', text.size()), std::string::npos);
        const TraceRead read = ReadTrace(seen);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.trace.transfers.size(), 2u);
    }
    // Exactly the text now, with neither zeros nor anything of the older trace behind it.
    EXPECT_EQ(ReadFile(path), text);
}

TEST(TraceFile, GrowsPastItsFirstStep)
{
    const CTemporaryFolder folder("qx17-trace");
    const std::filesystem::path path = folder / "t.jsonl";
    const std::string line = Line(Transfer(TraceDirection::Write, 1, Report(0xC2), TransferEnd::Completed, "data"));
    // The division rounds down, so the lines together come to just under three steps, and the file
    // has to be extended more than once while small lines are added.
    const std::size_t count = 3 * CTraceFile::kStepBytes / line.size();
    {
        std::string error;
        std::unique_ptr<CTraceFile> file = CTraceFile::Create(path, error);
        ASSERT_TRUE(file) << error;
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_TRUE(file->Append(line, error)) << error;
        // A piece larger than a step at once.
        ASSERT_TRUE(file->Append(std::string(5 * CTraceFile::kStepBytes, 'x'), error)) << error;
    }
    // An exact size shows both that no byte was lost where a line crossed from one step into the
    // next and that the unused end of the last step was cut off.
    EXPECT_EQ(std::filesystem::file_size(path), count * line.size() + 5 * CTraceFile::kStepBytes);
}

TEST(TraceFile, TakesOnlyARegularFile)
{
    const CTemporaryFolder folder("qx17-trace");
    // A folder in place of a file, and a file in a folder that doesn't exist: Create has to refuse
    // both, without making the missing parent.
    std::vector<std::filesystem::path> refused = {folder.Path(), folder / "missing" / "t.jsonl"};
#ifndef _WIN32
    // A FIFO would wait for a reader; a device can't be mapped.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    refused.push_back(folder / "fifo");
    refused.emplace_back("/dev/null");
#endif
    for (const std::filesystem::path& path : refused) {
        std::string error;
        // Create gives back a null pointer on refusal and must put a reason in `error`.
        EXPECT_FALSE(CTraceFile::Create(path, error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

TEST(TraceWriter, KeptInMemoryStartsAgainAtAConnectionOnceFull)
{
    // The limit is 400 bytes. A line has 66 hex digits besides its keys, more than 100 characters
    // in all, so the five transfers below go past it even without the header.
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory(400);
    writer->Header(Header());
    TraceController controller;
    controller.path = "sim:0";
    // The writer takes transfers as finished lines but controllers as a structure, so the line is
    // made once here and used again.
    const std::string line = Line(Transfer(TraceDirection::Write, 1, Report(0xC4), TransferEnd::Completed));
    writer->Controller(controller);
    for (int i = 0; i < 5; ++i)
        writer->Transfer(line);
    // Past the limit: the next connection starts the trace again after the header.
    writer->Controller(controller);
    writer->Transfer(line);
    const TraceRead read = ReadTrace(writer->Text());
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.trace.header, Header());
    // Without the new start there would be two controllers and six transfers. It waits for a
    // connection, so the text that is kept still opens with a header and a controller line and can
    // be read alone.
    EXPECT_EQ(read.trace.controllers.size(), 1u);
    EXPECT_EQ(read.trace.transfers.size(), 1u);
}

// ---- the decorator ---------------------------------------------------------------------

class TracingPlatformTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the script, the simulator and the writer
    // are ready. The decorator shares the last two with the fixture, which lets a test add
    // controllers to the one and read the other back.
    TracingPlatformTest()
    {
        const FaultScriptParse parsed = ParseFaultScript(m_script);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        m_device = m_sim->AddShippedController(0, parsed.script);
        m_traced = std::make_shared<CTracingPlatform>(m_sim, m_writer);
        // Has to come before any transfer, since the reader accepts a trace only when its first
        // line is the header.
        m_writer->Header(Header());
    }

    Trace ReadBack() const
    {
        const TraceRead read = ReadTrace(m_writer->Text());
        // EXPECT and not ASSERT, which can't be used in a function that returns a value; after a
        // failure the caller goes on with whatever was read.
        EXPECT_TRUE(read.ok) << read.error;
        return read.trace;
    }

    // The start code's exchange, then the erase code's, which the script
    // leaves unanswered, then a data report at which the controller leaves.
    const std::string m_script = "erase silent\ndata vanish\n";
    std::shared_ptr<CSimPlatform> m_sim = std::make_shared<CSimPlatform>();
    std::shared_ptr<CSimDevice> m_device;
    std::shared_ptr<CTraceWriter> m_writer = CTraceWriter::InMemory();
    std::shared_ptr<CTracingPlatform> m_traced;
};

TEST_F(TracingPlatformTest, WritesEveryTransferAndHowItEndedWithoutChangingIt)
{
    CHIDDevice link(m_traced);
    // Goes through the decorator, which passes each call on to the simulator and writes it down.
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kShortTimeoutMs));
    HidReport reply{};
    m_traced->SetPhase("connect");
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::Completed);
    const HidReport versionReply = reply;
    EXPECT_EQ(versionReply[3], 0xF4); // the boot loader's reply, as it came
    m_traced->SetPhase("erase");
    // The write itself completes: "silent" holds back only the reply, so it is the read after it
    // that times out.
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Completed);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);
    m_traced->SetPhase("data");
    // Here the write already meets the controller leaving, and the read after it ends the same
    // way. Both are traced, which makes six transfers in all.
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Data)), TransferEnd::Disconnected);
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::Disconnected);

    const Trace trace = ReadBack();
    ASSERT_EQ(trace.controllers.size(), 1u);
    EXPECT_EQ(trace.controllers[0].path, "sim:0");
    EXPECT_EQ(trace.controllers[0].ids.vendorId, kSimVendorId);
    EXPECT_EQ(trace.controllers[0].ids.productId, kSimProductId[0]);
    EXPECT_EQ(trace.controllers[0].serial, "SIM0001");
    EXPECT_EQ(trace.controllers[0].port, "sim-1");
    // No unit was set on the decorator, so the lines have none.
    EXPECT_FALSE(trace.controllers[0].unit);

    ASSERT_EQ(trace.transfers.size(), 6u);
    const auto& t = trace.transfers;
    const HidReport start = BuildCommandReport(BootCommand::Start);
    EXPECT_EQ(t[0].direction, TraceDirection::Write);
    EXPECT_EQ(t[0].bytes, std::vector<std::uint8_t>(start.begin(), start.end()));
    EXPECT_EQ(t[0].phase, "connect");
    EXPECT_EQ(t[1].direction, TraceDirection::Read);
    EXPECT_EQ(t[1].bytes, std::vector<std::uint8_t>(versionReply.begin(), versionReply.end()));
    EXPECT_EQ(t[3].end, TransferEnd::TimedOut);
    EXPECT_TRUE(t[3].bytes.empty());
    EXPECT_EQ(t[3].phase, "erase");
    // A time-out lasts the whole time-out, and the trace says so.
    EXPECT_GE(t[3].tookUs, kShortTimeoutMs * 1000);
    // Start and duration are on one clock: the read can't begin before the write ahead of it has
    // ended.
    EXPECT_GE(t[3].beganUs, t[2].beganUs + t[2].tookUs);
    EXPECT_EQ(t[4].end, TransferEnd::Disconnected);
    EXPECT_EQ(t[5].end, TransferEnd::Disconnected);
    EXPECT_EQ(t[5].phase, "data");
}

TEST_F(TracingPlatformTest, AFailedWriteIsTracedAsFailed)
{
    std::string error;
    // Fills the simulator's list of interfaces first; the connection is then opened by its path,
    // without CHIDDevice in between, so that a write of the wrong length can be passed straight to
    // it.
    ASSERT_TRUE(m_traced->Enumerate(error));
    OpenError openError = OpenError::None;
    std::unique_ptr<IHidConnection> connection = m_traced->Open("sim:0", openError);
    ASSERT_TRUE(connection);
    const std::vector<std::uint8_t> tooShort(10, 0);
    EXPECT_EQ(connection->Write(tooShort, kShortTimeoutMs), TransferEnd::Failed);
    const std::string text = m_writer->Text();
    EXPECT_NE(text.find("\"end\":\"failed\""), std::string::npos) << text;
    // Ten bytes are what was written; the trace is true to it, and a reader
    // refuses it as no report of the link's.
    EXPECT_FALSE(ReadTrace(text).ok);
}

TEST(TracingPlatform, NamesOnlyTheControllerThatWasTalkedTo)
{
    // The search opens every interface it may; only the one with transfers
    // is the controller's.
    auto sim = std::make_shared<CSimPlatform>();
    // A plain interface that is not the wanted controller. It is added first, so it is "sim:0" and
    // the real one "sim:1".
    sim->AddInterface(SimInterface{});
    sim->AddShippedController(0);
    const std::shared_ptr<CTraceWriter> writer = CTraceWriter::InMemory();
    writer->Header(Header());
    CHIDDevice link(std::make_shared<CTracingPlatform>(sim, writer));
    // Reads the whole text again at each call, so it shows the trace as it stands at that moment.
    const auto controllers = [&writer] {
        const TraceRead read = ReadTrace(writer->Text());
        EXPECT_TRUE(read.ok) << read.error;
        return read.trace.controllers;
    };
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kShortTimeoutMs));
    EXPECT_EQ(sim->OpenAttempts().size(), 2u);
    // Both interfaces were opened but nothing was sent, so no controller line exists yet: it is
    // the first transfer on a connection that brings it.
    EXPECT_EQ(controllers().size(), 0u);
    HidReport reply{};
    link.WriteReport(BuildCommandReport(BootCommand::Start));
    link.ReadReport(reply);
    link.WriteReport(BuildCommandReport(BootCommand::Start));
    // Three transfers on one connection still give a single controller line.
    ASSERT_EQ(controllers().size(), 1u);
    EXPECT_EQ(controllers()[0].path, "sim:1");
    // A new connection (another Connect) is named again.
    ASSERT_TRUE(link.Open(kSimVendorId, kSimProductId[0], kShortTimeoutMs));
    link.WriteReport(BuildCommandReport(BootCommand::Start));
    EXPECT_EQ(controllers().size(), 2u);
}

TEST_F(TracingPlatformTest, TagsTheLinesOfEachUnit)
{
    // A second controller of the other variant, so that the two links can be told apart by product
    // ID.
    m_sim->AddShippedController(1);
    // A second decorator for unit 2 that writes into the same trace but has a phase of its own:
    // setting one to "connect" and the other to "erase" must not mix them up.
    const std::shared_ptr<CTracingPlatform> second = m_traced->ForUnit(2);
    second->SetPhase("connect");
    m_traced->SetUnit(1);
    m_traced->SetPhase("erase");
    CHIDDevice first(m_traced);
    CHIDDevice other(second);
    ASSERT_TRUE(first.Open(kSimVendorId, kSimProductId[0], kShortTimeoutMs));
    ASSERT_TRUE(other.Open(kSimVendorId, kSimProductId[1], kShortTimeoutMs));
    // The link that was opened last writes first. Controller lines follow the first transfer and
    // not the opening, so unit 2 takes index 0 in the trace.
    other.WriteReport(BuildCommandReport(BootCommand::Start));
    first.WriteReport(BuildCommandReport(BootCommand::Start));

    const Trace trace = ReadBack();
    ASSERT_EQ(trace.controllers.size(), 2u);
    EXPECT_EQ(trace.controllers[0].unit, 2u);
    EXPECT_EQ(trace.controllers[0].ids.productId, kSimProductId[1]);
    EXPECT_EQ(trace.controllers[1].unit, 1u);
    ASSERT_EQ(trace.transfers.size(), 2u);
    EXPECT_EQ(trace.transfers[0].unit, 2u);
    EXPECT_EQ(trace.transfers[0].phase, "connect");
    EXPECT_EQ(trace.transfers[1].unit, 1u);
    // The phase is whatever was last set on that decorator; it is not worked out from the report,
    // which is a start code here.
    EXPECT_EQ(trace.transfers[1].phase, "erase");
}

} // namespace
} // namespace qx17
