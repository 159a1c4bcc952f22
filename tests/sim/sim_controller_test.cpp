// The simulated boot loader, driven report by report: a whole download of the
// shipped images built with the updater's own report builders, and every way
// in which it refuses a report or a fault script changes an exchange.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <numeric>

#include "sim/sim_controller.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/support/files.h"

namespace qx17 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Flash bytes that one data report fills. A whole image takes 8192 reports, which makes the flash
// 8192 * 16 = 131072 bytes.
constexpr std::size_t kStep = 16;
constexpr std::int32_t kShippedBlockCount = 64;

// Bytes 1 up to 1 + expected.size() of a reply.
Bytes Head(const SimReport& reply, std::size_t length)
{
    // Byte 0, the report id, is left out because Answer checks it on its own. The length must stay
    // within the bytes that follow it, as the copy is not bounded here.
    return Bytes(reply.begin() + 1, reply.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

// Sends one report and gives back reply bytes 1 to length; no reply gives an empty vector. Version
// replies need length 5, because their two version bytes sit in bytes 4 and 5. Result codes pair
// up by their low digit: F1 accepts an erase and E1 refuses it, and F2/E2, F3/E3 and F4/E4 do the
// same for data, end and version.
Bytes Answer(CSimController& controller, const SimReport& report, std::size_t length = 4)
{
    const auto reply = controller.Handle(report);
    if (!reply) {
        return {};
    }
    EXPECT_EQ((*reply)[0], 0);
    EXPECT_TRUE(std::all_of(reply->begin() + 6, reply->end(), [](std::uint8_t b) { return b == 0; }));
    return Head(*reply, length);
}

SimReport DataReport(std::span<const std::uint8_t> image, std::uint32_t offset, std::uint16_t block)
{
    // The payload is cut from the image at the very address it is sent to. The image must hold a
    // full payload from offset on, since a span does not check that.
    return BuildDataReport(offset, block, image.subspan(offset).first<kDataPayloadLength>());
}

Bytes TestImage()
{
    Bytes image(kSimFlashSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // 7 * i alone repeats after 256 bytes, so the slow term i / 251 shifts the pattern: byte 0
        // is 0, but byte 256 is 1792 + 1 = 1793, which leaves 1. Data written 256 bytes off
        // therefore still shows up.
        image[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return image;
}

class SimDownload : public testing::TestWithParam<int> {};

// Runs a download against a flash one release old: start, erase, data, version, end. The first
// version reply must give 01 25 and the later one 01 26, which shows that the number is read from
// the flash as it stands.
TEST_P(SimDownload, ShippedImageArrivesByteForByte)
{
    const int variant = GetParam();
    const auto image = test::ShippedImageBytes(variant);
    ASSERT_EQ(image.size(), kSimFlashSize);
    const auto older = OlderShippedFlash(variant);
    ASSERT_TRUE(older);

    // One release behind: only the version and the checksum differ, and the
    // checksum holds again.
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < kSimFlashSize; ++i) {
        if ((*older)[i] != image[i]) {
            differing.push_back(i);
        }
    }
    // Both checksum bytes may differ but need not: taking one off a summed byte takes one off the
    // sum, and that reaches the high byte only through a borrow, as from 0x1200 to 0x11FF.
    for (const std::size_t i : differing) {
        EXPECT_TRUE(i == kSimVersionOffset + 1 || i == kSimChecksumOffset || i == kSimChecksumOffset + 1) << i;
    }
    // The checksum is the sum of the bytes in front of it, cut to 16 bits and stored high byte
    // first: a sum of 0x1234567 is stored as 45 67.
    const unsigned sum = std::accumulate(older->begin(), older->begin() + kSimChecksumOffset, 0U);
    EXPECT_EQ((*older)[kSimChecksumOffset], (sum >> 8) & 0xFF);
    EXPECT_EQ((*older)[kSimChecksumOffset + 1], sum & 0xFF);

    CSimController controller(*older);
    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::Start), 5), (Bytes{0x55, 0x49, 0xF4, 0x01, 0x25}));
    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::Erase)), (Bytes{0x55, 0x49, 0xF1, 0x00}));
    EXPECT_TRUE(std::all_of(controller.Flash().begin(), controller.Flash().end(), [](auto b) { return b == 0xFF; }));

    std::uint16_t block = 0;
    // Refusals are counted and checked once after the loop, so a broken download gives one failed
    // count instead of up to 8192. A missing reply counts too, as its empty answer differs from
    // the expected bytes.
    std::size_t refused = 0;
    for (std::uint32_t offset = 0; offset < kSimFlashSize; offset += kStep) {
        if (Answer(controller, DataReport(image, offset, block)) != Bytes{0x55, 0x49, 0xF2, 0x00}) {
            ++refused;
        }
        // 8192 reports are 128 full rounds of 64, so block ends at 0. The extra report below
        // carries address 0 and block 0, which would be accepted after another erase.
        block = NextBlockNumber(block, kShippedBlockCount);
    }
    EXPECT_EQ(refused, 0U);
    // The flash is full: one report more has nowhere to go.
    EXPECT_EQ(Answer(controller, DataReport(image, 0, block)), (Bytes{0x55, 0x49, 0xE2, 0x00}));

    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::GetVersion), 5),
              (Bytes{0x55, 0x49, 0xF4, 0x01, 0x26}));
    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::End)), (Bytes{0x55, 0x49, 0xF3, 0x00}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), controller.Flash().begin(), controller.Flash().end()));

    const SimCounters counters = controller.Counters();
    // The five besides the accepted data are start, erase, the extra data report, version and end.
    // Refused reports count as seen.
    EXPECT_EQ(counters.reportsSeen, 8192U + 5U);
    EXPECT_EQ(counters.dataAccepted, 8192U);
    EXPECT_EQ(counters.dataRefused, 1U);
    EXPECT_EQ(counters.erases, 1U);
    EXPECT_EQ(counters.versionReplies, 2U);
    EXPECT_EQ(counters.ends, 1U);
}

INSTANTIATE_TEST_SUITE_P(Variants, SimDownload, testing::Values(0, 1));

// A data report that breaks one rule is refused without touching the flash, and
// the report that was due is still accepted afterwards.
struct DataRefusalCase {
    const char* name;
    bool erase;          // an erase code comes first
    bool endBefore;      // the end code closes the download before the report
    std::uint32_t goodReports; // accepted reports before the bad one
    // Edits the finished report in place, so its checksum is not worked out again. An empty
    // function means the report itself is right and the controller's state must cause the refusal.
    std::function<void(SimReport&)> spoil;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const DataRefusalCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class SimDataRefusal : public testing::TestWithParam<DataRefusalCase> {};

// Brings a controller to the state the case asks for, spoils the report that is due and sends it.
// The next address and block number are checked indirectly, by sending the unspoilt report
// afterwards.
TEST_P(SimDataRefusal, RefusedWithoutWritingAndTheDueReportStillFits)
{
    const DataRefusalCase& c = GetParam();
    const Bytes image = TestImage();
    // 0xA5 differs from the erased value 0xFF and from the first image bytes, so in the case
    // without an erase either a write or an unasked erase shows in the comparison below.
    CSimController controller(Bytes(kSimFlashSize, 0xA5));
    if (c.erase) {
        ASSERT_EQ(Answer(controller, BuildCommandReport(BootCommand::Erase)), (Bytes{0x55, 0x49, 0xF1, 0x00}));
    }
    std::uint16_t block = 0;
    std::uint32_t offset = 0;
    // After three good reports address 0x30 and block 3 are due, and most of the cases' literal
    // values are relative to these.
    for (std::uint32_t i = 0; i < c.goodReports; ++i, offset += kStep) {
        ASSERT_EQ(Answer(controller, DataReport(image, offset, block)), (Bytes{0x55, 0x49, 0xF2, 0x00}));
        block = NextBlockNumber(block, kShippedBlockCount);
    }
    if (c.endBefore) {
        ASSERT_EQ(Answer(controller, BuildCommandReport(BootCommand::End)), (Bytes{0x55, 0x49, 0xF3, 0x00}));
    }
    const Bytes before = controller.Flash();

    SimReport bad = DataReport(image, offset, block);
    c.spoil(bad);
    EXPECT_EQ(Answer(controller, bad), (Bytes{0x55, 0x49, 0xE2, 0x00}));
    EXPECT_EQ(controller.Flash(), before);
    EXPECT_EQ(controller.Counters().dataRefused, 1U);

    // A data report is taken only while a download is open, so the cases without an erase or after
    // the end code stop at the refusal.
    if (c.erase && !c.endBefore) {
        EXPECT_EQ(Answer(controller, DataReport(image, offset, block)), (Bytes{0x55, 0x49, 0xF2, 0x00}));
        EXPECT_TRUE(std::equal(image.begin() + offset, image.begin() + offset + kStep,
                               controller.Flash().begin() + offset));
    }
}

// Stores the value high byte first, as the address is held in bytes 4 to 7: 0x40 becomes 00 00 00
// 40.
void Put32(SimReport& report, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        report[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// With address 0x30 and block 3 due, 0x40 skips a report, 0x20 repeats one and 0x31 is one byte
// off. Setting byte 4 makes the address 0x01000030, and setting byte 8 makes the block 0x0103.
// 0xFFFFFFF8 plus 16 is 8 in 32 bits, so a range check that adds the length first would let it
// pass. After 64 good reports block 0 is due, and 64 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDataRefusal,
    testing::Values(
        DataRefusalCase{"ChecksumLowByte", true, false, 3, [](SimReport& r) { r[32] ^= 0x01; }},
        DataRefusalCase{"ChecksumHighByte", true, false, 3, [](SimReport& r) { r[31] ^= 0x10; }},
        DataRefusalCase{"PayloadChangedAfterSum", true, false, 3, [](SimReport& r) { ++r[17]; }},
        DataRefusalCase{"AddressAhead", true, false, 3, [](SimReport& r) { Put32(r, 4, 0x40); }},
        DataRefusalCase{"AddressRepeated", true, false, 3, [](SimReport& r) { Put32(r, 4, 0x20); }},
        DataRefusalCase{"AddressOffByOne", true, false, 3, [](SimReport& r) { Put32(r, 4, 0x31); }},
        DataRefusalCase{"AddressHighByte", true, false, 3, [](SimReport& r) { r[4] = 0x01; }},
        DataRefusalCase{"AddressPastFlashWraps", true, false, 0, [](SimReport& r) { Put32(r, 4, 0xFFFFFFF8); }},
        DataRefusalCase{"BlockAhead", true, false, 3, [](SimReport& r) { r[9] = 4; }},
        DataRefusalCase{"BlockHighByte", true, false, 3, [](SimReport& r) { r[8] = 1; }},
        DataRefusalCase{"BlockNotRestartedAt64", true, false, 64, [](SimReport& r) { r[9] = 64; }},
        DataRefusalCase{"PaddingByte26", true, false, 3, [](SimReport& r) { r[26] = 1; }},
        DataRefusalCase{"PaddingByte30", true, false, 3, [](SimReport& r) { r[30] = 0x80; }},
        DataRefusalCase{"BeforeAnyErase", false, false, 0, [](SimReport&) {}},
        DataRefusalCase{"AfterTheEndCode", true, true, 2, [](SimReport&) {}}),
    [](const testing::TestParamInfo<DataRefusalCase>& p) { return p.param.name; });

// Reports that are not a well-formed command.
struct MalformedCase {
    const char* name;
    std::function<SimReport()> build;
    Bytes expected; // reply bytes 1 to 4; empty: no reply at all
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const MalformedCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class SimMalformed : public testing::TestWithParam<MalformedCase> {};

// Sends a single report to a fresh controller. Its flash holds the test image rather than erased
// bytes, so an erase carried out by mistake is visible.
TEST_P(SimMalformed, AnsweredAsDocumentedAndNothingChanges)
{
    const MalformedCase& c = GetParam();
    const Bytes flash = TestImage();
    CSimController controller(flash);
    EXPECT_EQ(Answer(controller, c.build()), c.expected);
    EXPECT_EQ(controller.Flash(), flash);
    EXPECT_FALSE(controller.DownloadOpen());
    EXPECT_EQ(controller.Counters().erases, 0U);
}

// Changes one byte of an otherwise valid command. Byte 0 is the report id, bytes 1 and 2 open the
// command, and byte 3 is the command code.
SimReport With(BootCommand command, std::size_t at, std::uint8_t value)
{
    SimReport report = BuildCommandReport(command);
    report[at] = value;
    return report;
}

// The result code tells what was wrong. A nonzero byte after a known command code gives that
// command's own refusal (E1, E4 or E3), a wrong byte 1 or 2 gives EE, and an unknown command code
// gives EF. Report id 1 gets no reply at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimMalformed,
    testing::Values(
        MalformedCase{"EraseWithTrailingByte", [] { return With(BootCommand::Erase, 32, 1); }, {0x55, 0x49, 0xE1, 0x00}},
        MalformedCase{"StartWithByte4", [] { return With(BootCommand::Start, 4, 1); }, {0x55, 0x49, 0xE4, 0x00}},
        MalformedCase{"EndWithByte20", [] { return With(BootCommand::End, 20, 0xFF); }, {0x55, 0x49, 0xE3, 0x00}},
        MalformedCase{"ReplyMarkerInsteadOfCommand", [] { return With(BootCommand::Erase, 2, 0x49); },
                      {0x55, 0x49, 0xEE, 0x00}},
        MalformedCase{"NoSync", [] { return With(BootCommand::Erase, 1, 0x00); }, {0x55, 0x49, 0xEE, 0x00}},
        MalformedCase{"AllZeros", [] { return SimReport{}; }, {0x55, 0x49, 0xEE, 0x00}},
        MalformedCase{"UnknownCommandC5", [] { return With(BootCommand::Erase, 3, 0xC5); }, {0x55, 0x49, 0xEF, 0x00}},
        MalformedCase{"UnknownCommandD1", [] { return With(BootCommand::Erase, 3, 0xD1); }, {0x55, 0x49, 0xEF, 0x00}},
        MalformedCase{"ReportIdOne", [] { return With(BootCommand::Erase, 0, 1); }, {}}),
    [](const testing::TestParamInfo<MalformedCase>& p) { return p.param.name; });

// Lengths 32, 34 and 0 are dropped before anything is counted or carried out. The first two begin
// with a complete erase code, so it is the length that stops them.
TEST(SimController, TakesOnlyWholeReports)
{
    CSimController controller(TestImage());
    const SimReport erase = BuildCommandReport(BootCommand::Erase);
    EXPECT_FALSE(controller.Handle(std::span(erase).first(32)));
    const Bytes longer = [&] {
        Bytes b(erase.begin(), erase.end());
        b.push_back(0);
        return b;
    }();
    EXPECT_FALSE(controller.Handle(longer));
    EXPECT_FALSE(controller.Handle({}));
    EXPECT_EQ(controller.Counters().reportsSeen, 0U);
    EXPECT_EQ(controller.Flash(), TestImage());
}

TEST(SimController, InitialFlashIsCutOrPaddedWithErasedBytes)
{
    EXPECT_EQ(CSimController(Bytes{1, 2, 3}).Flash().size(), kSimFlashSize);
    EXPECT_EQ(CSimController(Bytes{1, 2, 3}).Flash()[3], 0xFF);
    EXPECT_EQ(CSimController(Bytes(kSimFlashSize + 5, 7)).Flash().size(), kSimFlashSize);
}

// The block numbers a controller expects for a given block count.
class SimBlockCount : public testing::TestWithParam<std::uint16_t> {};

// The test takes its numbers from the updater's NextBlockNumber, while the controller works from
// its own count, so the two must agree at each step. 200 reports pass the restart for 64 three
// times, after 64, 128 and 192; with 65535 no restart is reached.
TEST_P(SimBlockCount, ExpectsTheUpdatersSequence)
{
    const std::uint16_t count = GetParam();
    const Bytes image = TestImage();
    CSimController controller(image, count);
    controller.Handle(BuildCommandReport(BootCommand::Erase));
    std::uint16_t block = 0;
    for (std::uint32_t offset = 0; offset < 200 * kStep; offset += kStep) {
        // The neighbour of the right number is refused, the right one taken.
        EXPECT_EQ(Answer(controller, DataReport(image, offset, static_cast<std::uint16_t>(block + 1))),
                  (Bytes{0x55, 0x49, 0xE2, 0x00}))
            << offset;
        // This also shows that the refused neighbour moved neither address nor block. ASSERT ends
        // the test here, because after one loss the later reports would be refused as well.
        ASSERT_EQ(Answer(controller, DataReport(image, offset, block)), (Bytes{0x55, 0x49, 0xF2, 0x00})) << offset;
        block = NextBlockNumber(block, count);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, SimBlockCount, testing::Values(0, 1, 3, 64, 65535));

TEST(SimController, EraseRestartsTheDownloadAndVersionReadsTheFlash)
{
    const Bytes image = TestImage();
    CSimController controller(image);
    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::Start), 5),
              (Bytes{0x55, 0x49, 0xF4, image[kSimVersionOffset], image[kSimVersionOffset + 1]}));
    controller.Handle(BuildCommandReport(BootCommand::Erase));
    EXPECT_EQ(Answer(controller, DataReport(image, 0, 0)), (Bytes{0x55, 0x49, 0xF2, 0x00}));
    EXPECT_EQ(Answer(controller, DataReport(image, 16, 1)), (Bytes{0x55, 0x49, 0xF2, 0x00}));
    // An erased flash has an erased version.
    EXPECT_EQ(Answer(controller, BuildCommandReport(BootCommand::GetVersion), 5),
              (Bytes{0x55, 0x49, 0xF4, 0xFF, 0xFF}));
    controller.Handle(BuildCommandReport(BootCommand::Erase));
    EXPECT_EQ(controller.NextAddress(), 0U);
    // Address 32 with block 2 would have been next in the first download. Its refusal, and the
    // acceptance of address 0 with block 0, show that an erase sets back both numbers.
    EXPECT_EQ(Answer(controller, DataReport(image, 32, 2)), (Bytes{0x55, 0x49, 0xE2, 0x00}));
    EXPECT_EQ(Answer(controller, DataReport(image, 0, 0)), (Bytes{0x55, 0x49, 0xF2, 0x00}));
    EXPECT_EQ(controller.Counters().erases, 2U);
}

// ---- Fault scripts, without time ----------------------------------------

FaultScript Script(const std::string& text)
{
    const FaultScriptParse parsed = ParseFaultScript(text);
    // EXPECT, as googletest allows ASSERT only in functions that return void.
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.script;
}

// One exchange of a fault case. The rows are filled by position, so {Data(1), 0, {}, 0, false,
// true} is a stalled report with no delay. An empty head leaves the reply bytes unchecked, as for
// garbage.
struct Step {
    SimReport report;
    // Expected outcome.
    std::size_t replyLength;
    Bytes head;             // reply bytes 1..head.size()
    std::uint32_t delayMs = 0;
    bool vanish = false;
    bool stall = false; // the report never reaches the boot loader
};

SimReport Erase() { return BuildCommandReport(BootCommand::Erase); }
// Fault scripts call this exchange start while no download is open, which is before the erase and
// again after the end code, and version in between.
SimReport Version() { return BuildCommandReport(BootCommand::GetVersion); }
SimReport End() { return BuildCommandReport(BootCommand::End); }
SimReport Data(std::uint32_t index)
{
    static const Bytes image = TestImage();
    return DataReport(image, index * 16, static_cast<std::uint16_t>(index % 64));
}

const Bytes kEraseOk{0x55, 0x49, 0xF1, 0x00};
const Bytes kEraseNo{0x55, 0x49, 0xE1, 0x00};
const Bytes kDataOk{0x55, 0x49, 0xF2, 0x00};
const Bytes kDataNo{0x55, 0x49, 0xE2, 0x00};
const Bytes kVersionOld{0x55, 0x49, 0xF4, 0x01, 0x25};
const Bytes kVersionNo{0x55, 0x49, 0xE4, 0x00};
const Bytes kEndOk{0x55, 0x49, 0xF3, 0x00};

struct FaultCase {
    const char* name;
    const char* script;
    std::vector<Step> steps;
    std::uint64_t dataAccepted; // at the end
    // Counts exchanges that a rule changed, not rules: 'erase refuse x2' gives 2. The general
    // delay does not count.
    std::uint64_t faults;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const FaultCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class SimFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ChangesExactlyTheSelectedExchanges)
{
    const FaultCase& c = GetParam();
    Bytes flash = TestImage();
    // Makes the version reply before an erase match kVersionOld.
    flash[kSimVersionOffset] = 0x01;
    flash[kSimVersionOffset + 1] = 0x25;
    CScriptedController scripted(CSimController(flash), Script(c.script));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const SimOutcome outcome = scripted.Exchange(step.report);
        EXPECT_EQ(outcome.replyLength, step.replyLength) << "step " << i;
        EXPECT_EQ(Head(outcome.reply, step.head.size()), step.head) << "step " << i;
        EXPECT_EQ(outcome.delayMs, step.delayMs) << "step " << i;
        EXPECT_EQ(outcome.vanish, step.vanish) << "step " << i;
        EXPECT_EQ(outcome.stall, step.stall) << "step " << i;
    }
    EXPECT_EQ(scripted.Controller().Counters().dataAccepted, c.dataAccepted);
    EXPECT_EQ(scripted.Controller().Counters().faults, c.faults);
    // A stall alone keeps the report from the controller. Refused and silent data is still seen,
    // but not accepted.
    const auto reached = std::count_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return !s.stall; });
    EXPECT_EQ(scripted.Controller().Counters().reportsSeen, static_cast<std::uint64_t>(reached));
}

// A rule covers exchanges first to first + count - 1 of its kind, whichever rule decides them. In
// FirstRuleWins, 'data refuse x3' spans data#1 to data#3: the first and third are refused, the
// second goes silent by the earlier rule, and the fourth is accepted, three faults in all. Retries
// have numbers of their own, so after 'data#2 stall x2' the third try of Data(1) is data#4 and
// gets through. Late adds to the general delay: 1 + 250 = 251 ms.
INSTANTIATE_TEST_SUITE_P(
    Actions, SimFault,
    testing::Values(
        FaultCase{"NoScript", "", {{Erase(), 33, kEraseOk}, {Data(0), 33, kDataOk}, {End(), 33, kEndOk}}, 1, 0},
        FaultCase{"RefuseTwiceThenAccept",
                  "erase refuse x2",
                  {{Erase(), 33, kEraseNo}, {Erase(), 33, kEraseNo}, {Erase(), 33, kEraseOk}, {Data(0), 33, kDataOk}},
                  1,
                  2},
        // A refused data report is not written, so its retry is still due.
        FaultCase{"RefuseNthData",
                  "data#2 refuse",
                  {{Erase(), 33, kEraseOk}, {Data(0), 33, kDataOk}, {Data(1), 33, kDataNo}, {Data(1), 33, kDataOk},
                   {Data(2), 33, kDataOk}},
                  3,
                  1},
        FaultCase{"RefuseAlways",
                  "erase refuse always",
                  {{Erase(), 33, kEraseNo}, {Erase(), 33, kEraseNo}, {Erase(), 33, kEraseNo}, {Data(0), 33, kDataNo}},
                  0,
                  3},
        FaultCase{"SilentLeavesNoReply",
                  "data silent",
                  {{Erase(), 33, kEraseOk}, {Data(0), 0, {}}, {Data(0), 33, kDataOk}},
                  1,
                  1},
        FaultCase{"GarbageHeader",
                  "end garbage",
                  {{End(), 33, {}}, {End(), 33, kEndOk}},
                  0,
                  1},
        FaultCase{"ShortDefaultThreeBytes",
                  "erase short",
                  {{Erase(), 3, {0x55, 0x49}}, {Erase(), 33, kEraseOk}},
                  0,
                  1},
        FaultCase{"ShortLongEnoughToReadTheRefusal",
                  "erase short 5",
                  {{Erase(), 5, kEraseNo}, {Erase(), 33, kEraseOk}},
                  0,
                  1},
        FaultCase{"LateIsCarriedOut",
                  "delay 1\ndata late 250",
                  {{Erase(), 33, kEraseOk, 1}, {Data(0), 33, kDataOk, 251}, {Data(1), 33, kDataOk, 1}},
                  2,
                  1},
        FaultCase{"StartAndVersionAreToldApart",
                  "version refuse",
                  {{Version(), 33, kVersionOld}, {Erase(), 33, kEraseOk}, {Version(), 33, kVersionNo},
                   {Version(), 33, {0x55, 0x49, 0xF4, 0xFF, 0xFF}}, {End(), 33, kEndOk}, {Version(), 33, {0x55, 0x49, 0xF4, 0xFF, 0xFF}}},
                  0,
                  1},
        FaultCase{"StartOnlyBeforeTheErase",
                  "start refuse always",
                  {{Version(), 33, kVersionNo}, {Erase(), 33, kEraseOk}, {Version(), 33, {0x55, 0x49, 0xF4}},
                   {End(), 33, kEndOk}, {Version(), 33, kVersionNo}},
                  0,
                  2},
        FaultCase{"AnyCountsEveryReport",
                  "any#3 silent x2",
                  {{Erase(), 33, kEraseOk}, {Data(0), 33, kDataOk}, {Data(1), 0, {}}, {Version(), 0, {}},
                   {Data(1), 33, kDataOk}},
                  2,
                  2},
        // The first rule that selects an exchange decides it.
        FaultCase{"FirstRuleWins",
                  "data#2 silent\ndata refuse x3",
                  {{Erase(), 33, kEraseOk}, {Data(0), 33, kDataNo}, {Data(0), 0, {}}, {Data(0), 33, kDataNo},
                   {Data(0), 33, kDataOk}},
                  1,
                  3},
        // A stalled report never reaches the boot loader, but counts for the
        // script: the retry of data#2 is data#3.
        FaultCase{"StallIsNeverCarriedOut",
                  "delay 4\ndata#2 stall x2\nend stall",
                  {{Erase(), 33, kEraseOk, 4}, {Data(0), 33, kDataOk, 4}, {Data(1), 0, {}, 0, false, true},
                   {Data(1), 0, {}, 0, false, true}, {Data(1), 33, kDataOk, 4}, {End(), 0, {}, 0, false, true},
                   {Data(2), 33, kDataOk, 4}, {End(), 33, kEndOk, 4}},
                  3,
                  3},
        FaultCase{"VanishEndsWithNoReply",
                  "data#2 vanish",
                  {{Erase(), 33, kEraseOk}, {Data(0), 33, kDataOk}, {Data(1), 0, {}, 0, true}},
                  1,
                  1}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST(SimFaultGarbage, NeverLooksLikeAReplyAndRepeatsFromRunToRun)
{
    const FaultScript script = Script("any garbage always");
    CScriptedController first(CSimController(TestImage()), script);
    // It has its own state, so equal replies at each step mean that the garbage follows from the
    // script and the exchanges, not from chance.
    CScriptedController second(CSimController(TestImage()), script);
    for (int i = 0; i < 2000; ++i) {
        const SimOutcome a = first.Exchange(Erase());
        const SimOutcome b = second.Exchange(Erase());
        ASSERT_EQ(a.replyLength, kSimReportLength);
        // One of the two bytes alone may match; both together would pass for the start of a real
        // reply.
        EXPECT_FALSE(a.reply[1] == 0x55 && a.reply[2] == 0x49) << i;
        EXPECT_EQ(a.reply, b.reply);
    }
    // An exchange answered with garbage is not carried out either: 2000 erase codes went in and
    // none took effect.
    EXPECT_EQ(first.Controller().Counters().erases, 0U);
}

} // namespace
} // namespace qx17
