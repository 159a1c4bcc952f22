// "Update": the worker's phases, its messages, the bar, the clock and the
// buttons, on the simulated controller.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "hid/hid_platform.h"
#include "resources/variant_resources.h"
#include "tests/dialog/dialog_fixture.h"

namespace qx17::test {
namespace {

std::vector<std::uint8_t> Bytes(const CBinBuffer& buffer)
{
    return {buffer.Data(), buffer.Data() + buffer.Size()};
}

class UpdateTest : public DialogTest {
protected:
    // Start-up, a controller and a successful "Connect".
    std::shared_ptr<CSimDevice> Connected(const std::string& script = "")
    {
        auto device = AddController(script);
        Started();
        dialog->OnBnClickedConnect();
        EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
        return device;
    }
};

TEST_F(UpdateTest, CompleteUpdateWritesTheImageAndAddsOnlyTheCompletionLine)
{
    const auto device = Connected();
    int closeRequestsEnded = -1;
    window.onCall = [&](const WindowCall& call) {
        // While the update runs, every way of closing the window is refused.
        // The worker starts its clock first thing; the update is far from its
        // end when the window carries that out.
        if (call.kind == CallKind::SetTimer && closeRequestsEnded < 0) {
            EXPECT_TRUE(dialog->IsUpdating());
            dialog->OnOK();
            dialog->OnCancel();
            closeRequestsEnded = static_cast<int>(window.CallsOf(CallKind::End).size());
        }
    };
    const std::size_t logBefore = window.log.size();
    const std::size_t callsBefore = window.calls.size();
    dialog->OnBnClickedUpdate();
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_FALSE(window.enabled.at(IDC_BTN_CONNECT));
    RunUntilIdle();

    EXPECT_EQ(closeRequestsEnded, 0);
    EXPECT_EQ(LogFrom(logBefore), std::vector<std::wstring>{L"Update complete, new version is FW v01.26"});
    EXPECT_EQ(device->Flash(), Bytes(dialog->Image(0)));
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);

    // The bar follows a running sum of 1000 / 8192 per report.
    ASSERT_EQ(window.progress.size(), 8192U);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(window.progress[i], 0) << "report " << i + 1;
    EXPECT_EQ(window.progress[8], 1);
    EXPECT_EQ(window.progress[4095], 500);
    EXPECT_EQ(window.progress[8191], 1000);

    // Order of the end: the line, then the box, then "Update" disabled.
    const std::ptrdiff_t line = IndexOf(CallKind::Log, L"Update complete, new version is FW v01.26", callsBefore);
    const std::ptrdiff_t box = IndexOf(CallKind::Box, L"Update complete, new version is FW V01.26", callsBefore);
    ASSERT_GE(line, 0);
    ASSERT_GT(box, line);
    EXPECT_EQ(window.calls[static_cast<std::size_t>(box)].caption, L"QX17 Updater V1.26");
    bool disabledAfterBox = false;
    for (std::size_t i = static_cast<std::size_t>(box) + 1; i < window.calls.size(); ++i) {
        const WindowCall& call = window.calls[i];
        disabledAfterBox = disabledAfterBox || (call.kind == CallKind::Enable && call.id == IDC_BTN_UPDATE && !call.value);
    }
    EXPECT_TRUE(disabledAfterBox);

    // The clock's timer ran at 100 ms and the tick made the window idle.
    const auto timers = window.CallsOf(CallKind::SetTimer);
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_EQ(timers[0].id, 0);
    EXPECT_EQ(timers[0].value, 100);
    EXPECT_FALSE(window.CallsOf(CallKind::KillTimer).empty());
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    ExpectEveryCallOnWindowThread();

    // Idle again: the window may close.
    dialog->OnCancel();
    EXPECT_EQ(window.endResult, IDCANCEL);
    dialog->OnOK();
    EXPECT_EQ(window.endResult, IDOK);
}

TEST_F(UpdateTest, ASecondUpdateNeedsANewConnectAndStartsItsBarFromZero)
{
    Connected();
    UpdateAndWait();
    ASSERT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));

    dialog->OnBnClickedConnect();
    EXPECT_EQ(window.log.back(), L"Current version: v01.26");
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    window.progress.clear();
    UpdateAndWait();
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);
    ASSERT_EQ(window.progress.size(), 8192U);
    EXPECT_EQ(window.progress.front(), 0);
}

TEST_F(UpdateTest, ADataReportRefusedOnceIsResentAndTheUpdateCompletes)
{
    const auto device = Connected("data#1 refuse x1");
    const std::size_t before = window.log.size();
    UpdateAndWait();
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"Can't write data(1795)",
                                                          L"Update complete, new version is FW v01.26"}));
    EXPECT_EQ(window.progress.size(), 8192U);
    EXPECT_EQ(device->Flash(), Bytes(dialog->Image(0)));
}

// ------------------------------------------------------------ phase failures

struct PhaseFailure {
    const char* name;
    const char* script;
    const wchar_t* attemptLine;
    const wchar_t* finalLine;
    std::size_t progressCalls;
    std::uint64_t versionReplies; // the greeting's, and the read-back's when it was answered
    std::uint64_t ends;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const PhaseFailure& tested, std::ostream* out)
{
    *out << tested.name;
}

class PhaseFailureTest : public UpdateTest, public ::testing::WithParamInterface<PhaseFailure> {};

TEST_P(PhaseFailureTest, LogsEachAttemptThenTheFinalLineAndABoxAndGoesIdleAtTheNextTick)
{
    const PhaseFailure& c = GetParam();
    const auto device = Connected(c.script);
    const std::size_t logBefore = window.log.size();
    const std::size_t callsBefore = window.calls.size();
    UpdateAndWait();

    const std::wstring attempt = c.attemptLine;
    EXPECT_EQ(LogFrom(logBefore), (std::vector<std::wstring>{attempt, attempt, attempt, c.finalLine}));
    EXPECT_EQ(window.progress.size(), c.progressCalls);
    const SimCounters counters = device->Counters();
    EXPECT_EQ(counters.dataAccepted, c.progressCalls);
    EXPECT_EQ(counters.versionReplies, c.versionReplies);
    EXPECT_EQ(counters.ends, c.ends);

    // "Update" goes off before the final line; the box follows the line.
    std::ptrdiff_t disabled = -1;
    for (std::size_t i = callsBefore; i < window.calls.size(); ++i) {
        const WindowCall& call = window.calls[i];
        if (call.kind == CallKind::Enable && call.id == IDC_BTN_UPDATE && !call.value) {
            disabled = static_cast<std::ptrdiff_t>(i);
            break;
        }
    }
    const std::ptrdiff_t line = IndexOf(CallKind::Log, c.finalLine, callsBefore);
    const std::ptrdiff_t box = IndexOf(CallKind::Box, c.finalLine, callsBefore);
    ASSERT_GE(disabled, 0);
    EXPECT_LT(disabled, line);
    EXPECT_LT(line, box);
    EXPECT_EQ(window.calls[static_cast<std::size_t>(box)].caption, L"QX17 Updater V1.26");

    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Failed);
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    ExpectEveryCallOnWindowThread();
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseFailureTest,
    ::testing::Values(
        PhaseFailure{"eraseRefused", "erase refuse always", L"Can't erase mcu(1654)",
                     L"Device erase flash error(1694)", 0, 1, 0},
        PhaseFailure{"eraseSilent", "erase silent always", L"Read erase code reply fail(1643)",
                     L"Device erase flash error(1694)", 0, 1, 0},
        PhaseFailure{"eraseGarbage", "erase garbage always", L"Unknow reply code(1661)",
                     L"Device erase flash error(1694)", 0, 1, 0},
        PhaseFailure{"eraseStalled", "erase stall always", L"Write erase code fail(1629)",
                     L"Device erase flash error(1694)", 0, 1, 0},
        PhaseFailure{"dataRefused", "data#5 refuse always", L"Can't write data(1795)",
                     L"Device download data Error(1835)", 4, 1, 0},
        PhaseFailure{"dataSilent", "data#5 silent always", L"Read data reply fail(1784)",
                     L"Device download data Error(1835)", 4, 1, 0},
        PhaseFailure{"dataStalled", "data#8192 stall always", L"Write data fail(1770)",
                     L"Device download data Error(1835)", 8191, 1, 0},
        // any#1 is the greeting, any#2 the erase code, so any#100 is data#98.
        PhaseFailure{"controllerVanishes", "any#100 vanish", L"Unknow reply code(1802)",
                     L"Device download data Error(1835)", 97, 1, 0},
        PhaseFailure{"versionRefused", "version refuse always", L"Can't get version(1894)",
                     L"Write get version code fail(1954)", 8192, 1, 0},
        PhaseFailure{"versionGarbage", "version garbage always", L"Unknow reply code(1901)",
                     L"Write get version code fail(1954)", 8192, 1, 0},
        PhaseFailure{"versionStalled", "version stall always", L"Write get version code fail(1869)",
                     L"Write get version code fail(1954)", 8192, 1, 0},
        PhaseFailure{"endRefused", "end refuse always", L"Can't enter into end mode(2006)",
                     L"Write end code fail(2046)", 8192, 2, 0},
        PhaseFailure{"endSilent", "end silent always", L"Read end code reply fail(1995)",
                     L"Write end code fail(2046)", 8192, 2, 0},
        PhaseFailure{"endShort", "end short always", L"Unknow reply code(2013)", L"Write end code fail(2046)", 8192,
                     2, 0},
        PhaseFailure{"endStalled", "end stall always", L"Write end code fail(1981)", L"Write end code fail(2046)",
                     8192, 2, 0}),
    CaseName{});

// "Update" stays enabled after a "Connect" that found nothing and closed the
// link; the update then fails on its writes and says so, and touches nothing.
TEST_F(UpdateTest, AnUpdateOverALinkClosedByAFailedConnectFailsOnItsWrites)
{
    const auto device = Connected();
    device->Unplug();
    dialog->OnBnClickedConnect();
    ASSERT_FALSE(dialog->Link().IsOpen());
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));

    const std::size_t before = window.log.size();
    UpdateAndWait();
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"Write erase code fail(1629)", L"Write erase code fail(1629)",
                                                          L"Write erase code fail(1629)",
                                                          L"Device erase flash error(1694)"}));
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Failed);
    EXPECT_EQ(device->Counters().erases, 0U);
}

// A reply that comes after its read gave up is the answer to an earlier
// attempt; it must not be taken for the answer to the next report, or the
// acceptance of one report could cover the refusal of another.
TEST_F(UpdateTest, ALateReplyIsNotTakenForTheAnswerToTheNextReport)
{
    // The link waits 60 ms; the 5th data report is written at once and answered
    // after 100 ms. Its retry is refused (that address was already written) and
    // that refusal comes after the late acceptance.
    const auto device = Connected("data#5 late 100");
    const std::size_t before = window.log.size();
    UpdateAndWait();
    const std::vector<std::wstring> log = LogFrom(before);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), L"Update complete, new version is FW v01.26");
    EXPECT_EQ(std::count(log.begin(), log.end(), L"Can't write data(1795)"), 0);
    EXPECT_EQ(device->Flash(), Bytes(dialog->Image(0)));
}

// ------------------------------------------------------------ two sections

constexpr std::uint32_t kTwoSectionImageSize = 0x400;

constexpr char kTwoSectionDescriptor[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UpdaterInfo version="1.26">
  <deviceName>Velto 25</deviceName>
  <vid>0x1209</vid>
  <pid>0x0001</pid>
  <blockCount>16</blockCount>
  <bin size="0x400">
    <section binStartAddr="0x000" size="0x100" mcuStartAddr="0x000" vidAddr="0x0F0" verLen="2" pidAddr="0x0F2" verAddr="0x0F6" checksumAddr="0x0FE"/>
    <section binStartAddr="0x100" size="0x300" mcuStartAddr="0x100" vidAddr="0x3F0" verLen="0" pidAddr="0x3F2" verAddr="0x3F6" checksumAddr="0x3FE"/>
  </bin>
  <debug>
    <timeout>3000</timeout>
    <retryCount>3</retryCount>
  </debug>
</UpdaterInfo>
)";

void PutBigEndian16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t value)
{
    image.at(at) = static_cast<std::uint8_t>(value >> 8);
    image.at(at + 1) = static_cast<std::uint8_t>(value & 0xFF);
}

// An image that passes verification against the two-section descriptor.
std::vector<std::uint8_t> TwoSectionImage()
{
    std::vector<std::uint8_t> image(kTwoSectionImageSize);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : image) {
        seed = seed * 1103515245U + 12345U;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    image[0x0F6] = 0x01;
    image[0x0F7] = 0x26;
    struct Layout {
        std::size_t start, size, vid, pid, checksum;
    };
    for (const Layout& s : {Layout{0x000, 0x100, 0x0F0, 0x0F2, 0x0FE}, Layout{0x100, 0x300, 0x3F0, 0x3F2, 0x3FE}}) {
        PutBigEndian16(image, s.vid, kSimVendorId);
        PutBigEndian16(image, s.pid, kSimProductId[0]);
        std::uint32_t sum = 0;
        for (std::size_t i = s.start; i < s.start + s.size - 2; ++i)
            sum += image[i];
        PutBigEndian16(image, s.checksum, static_cast<std::uint16_t>(sum & 0xFFFF));
    }
    return image;
}

TEST_F(UpdateTest, TwoSectionsShareTheBarHalfAndHalf)
{
    const std::vector<std::uint8_t> image = TwoSectionImage();
    const std::span<const std::uint8_t> descriptor(reinterpret_cast<const std::uint8_t*>(kTwoSectionDescriptor),
                                                   sizeof kTwoSectionDescriptor - 1);
    CResourceStore store = CResourceStore::Embedded();
    store.Add(kResourceTypeXml, kVariantResourceIds[0].descriptor, descriptor);
    store.Add(kResourceTypeBin, kVariantResourceIds[0].image, image);
    const auto device = sim->AddController(0, std::vector<std::uint8_t>(kSimFlashSize, 0xFF), {}, 16);
    Make(store);
    ASSERT_TRUE(dialog->OnInitDialog(kNoArguments)) << WideToNarrowForTest(window.log.back());
    ASSERT_TRUE(dialog->BinVerified()) << WideToNarrowForTest(window.log.back());
    dialog->OnBnClickedConnect();
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    const std::size_t before = window.log.size();
    UpdateAndWait();

    // The read-back version comes from the erased flash: two bytes for the
    // first section, none for the second.
    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{L"Update complete, new version is FW vFF.FF"});
    const std::vector<std::uint8_t> flash = device->Flash();
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + kTwoSectionImageSize), image);

    std::vector<int> expected;
    double position = 0.0;
    for (int i = 0; i < 16; ++i)
        expected.push_back(static_cast<int>(position += 31.25));
    for (int i = 0; i < 48; ++i)
        expected.push_back(static_cast<int>(position += 500.0 / 48.0));
    EXPECT_EQ(window.progress, expected);
    EXPECT_EQ(window.progress[15], 500);
}

TEST_F(UpdateTest, AnUpdateForAVariantWithoutImageIsRefusedBeforeTheControllerIsTouched)
{
    // Variant 1's descriptor stops loading after its IDs and sections, so its
    // image is never loaded, while variant 0 passed and "Update" can be enabled.
    CResourceStore store = CResourceStore::Embedded();
    const CResourceStore::Entry* shipped = store.Find(kResourceTypeXml, kVariantResourceIds[1].descriptor);
    ASSERT_TRUE(shipped != nullptr && shipped->bytes);
    std::string text(shipped->bytes->begin(), shipped->bytes->end());
    const std::string timeout = "<timeout>3000</timeout>";
    ASSERT_NE(text.find(timeout), std::string::npos);
    text.erase(text.find(timeout), timeout.size());
    const std::vector<std::uint8_t> descriptor(text.begin(), text.end());
    store.Add(kResourceTypeXml, kVariantResourceIds[1].descriptor, descriptor);

    const auto variant0 = AddController();
    const auto variant1 = AddController("start refuse always", 1);
    Make(store);
    EXPECT_FALSE(dialog->OnInitDialog(kNoArguments));
    ASSERT_EQ(window.log.back(), L"Error : Can't read debug timeout");
    ASSERT_TRUE(dialog->BinVerified());
    dialog->OnBnClickedConnect();
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));

    // The variant 0 controller goes; the next press reaches variant 1, which
    // refuses, and leaves "Update" enabled as every failed press does.
    variant0->Unplug();
    dialog->OnBnClickedConnect();
    ASSERT_EQ(dialog->ConnectedVariant(), 1);
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    const std::vector<std::uint8_t> flashBefore = variant1->Flash();
    const std::size_t before = window.log.size();
    UpdateAndWait();

    EXPECT_EQ(LogFrom(before), std::vector<std::wstring>{L"Error : No bin file for the connected device"});
    EXPECT_EQ(window.CallsOf(CallKind::Box).back().text, L"Error : No bin file for the connected device");
    EXPECT_EQ(variant1->Counters().erases, 0U);
    EXPECT_EQ(variant1->Flash(), flashBefore);
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Failed);
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
}

// ------------------------------------------------------------ clock

TEST_F(UpdateTest, ClockShowsMinutesAndSecondsAcrossATickCountWrap)
{
    Connected("erase refuse x1");
    // The worker takes its start tick just before the count wraps.
    const std::uint32_t start = 0xFFFFF000U;
    std::uint32_t now = start;
    window.tickSource = [&] { return now; };

    struct ClockCase {
        std::uint32_t elapsedMs;
        const wchar_t* text;
    };
    const ClockCase cases[] = {
        {0, L"00:00"},          {999, L"00:00"},        {59999, L"00:59"},      {60000, L"01:00"},
        {3907000, L"65:07"},    {5999999, L"99:59"},    {6000000, L"100:00"},
    };
    std::vector<std::wstring> shown;
    window.onCall = [&](const WindowCall& call) {
        // The first failed attempt is logged in the middle of the update, far
        // from its end when the window shows the line.
        if (call.kind != CallKind::Log || call.text != L"Can't erase mcu(1654)" || !shown.empty())
            return;
        ASSERT_TRUE(dialog->IsUpdating());
        for (const ClockCase& c : cases) {
            now = start + c.elapsedMs;
            dialog->OnTimer(0);
            shown.push_back(window.clock);
        }
        now = start;
    };
    UpdateAndWait();

    ASSERT_EQ(shown.size(), std::size(cases));
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], cases[i].text) << cases[i].elapsedMs << " ms";
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);
}

TEST_F(UpdateTest, ATimerOfAnyIdWhileIdleRestoresTheButtonsAndStopsTheClock)
{
    Connected();
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    dialog->OnTimer(7);
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    const auto kills = window.CallsOf(CallKind::KillTimer);
    ASSERT_EQ(kills.size(), 1U);
    EXPECT_EQ(kills[0].id, 0);
}

// "Update" enabled by a handshake that waited for the worker arrives as the
// window's next call once the worker has returned.
void RunUntilUpdateEnabled(CWindowThread& loop, const CRecordingWindow& window)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    loop.RunUntil([&] { return window.enabled.at(IDC_BTN_UPDATE) || std::chrono::steady_clock::now() > giveUp; });
}

TEST_F(UpdateTest, WhileTheClosingBoxIsOpenTheTickGoesIdleAndUpdateWaitsForTheOldWorkerToReturn)
{
    Connected("erase refuse always");
    bool boxSeen = false;
    window.onCall = [&](const WindowCall& call) {
        if (call.kind != CallKind::Box || boxSeen)
            return;
        boxSeen = true;
        // The worker waits for this box; the window's timer keeps running.
        dialog->OnTimer(0);
        EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
        EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
        EXPECT_TRUE(dialog->WorkerRunning());
        // A user who connects again at once is not offered "Update" while the
        // old worker still waits for this box: a press could not be carried
        // out yet.
        dialog->OnBnClickedConnect();
        EXPECT_EQ(dialog->LastConnectOutcome(), ConnectOutcome::Connected);
        EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    };
    UpdateAndWait();
    ASSERT_TRUE(boxSeen);
    EXPECT_EQ(window.CallsOf(CallKind::SetTimer).size(), 1U) << "one worker only";
    // Once the worker has returned the new handshake's "Update" is offered,
    // and a press starts a new run.
    window.onCall = nullptr;
    RunUntilUpdateEnabled(loop, window);
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    UpdateAndWait();
    EXPECT_EQ(window.CallsOf(CallKind::SetTimer).size(), 2U);
    EXPECT_EQ(window.log.back(), L"Device erase flash error(1694)");
}

// After a completed update the worker disables "Update" once its box has
// closed; a "Connect" made while that box was open still leaves "Update"
// enabled, since it came later.
TEST_F(UpdateTest, AConnectDuringTheCompletionBoxLeavesUpdateEnabledAfterTheWorker)
{
    Connected();
    bool connected = false;
    window.onCall = [&](const WindowCall& call) {
        if (call.kind != CallKind::Box || connected)
            return;
        connected = true;
        dialog->OnTimer(0);
        dialog->OnBnClickedConnect();
        EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    };
    UpdateAndWait();
    ASSERT_TRUE(connected);
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::Completed);
    window.onCall = nullptr;
    RunUntilUpdateEnabled(loop, window);
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
}

// ------------------------------------------------------------ worker start

class CNoThreadDialog final : public CQX17UpdaterDlg {
public:
    using CQX17UpdaterDlg::CQX17UpdaterDlg;

protected:
    std::thread StartWorkerThread(std::function<void()> /*body*/) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST_F(UpdateTest, AWorkerThatCannotStartPutsTheWindowBack)
{
    const auto device = AddController();
    Make(CResourceStore::Embedded(), FastTimings(),
         [](IWindowPort& w, std::shared_ptr<IHidPlatform> p, const CResourceStore& r, DialogTimings t) {
             return std::make_unique<CNoThreadDialog>(w, std::move(p), r, t);
         });
    ASSERT_TRUE(dialog->OnInitDialog(kNoArguments));
    dialog->OnBnClickedConnect();
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));

    dialog->OnBnClickedUpdate();
    EXPECT_EQ(window.log.back().rfind(L"Can't start the update: ", 0), 0U) << "got: " << window.log.back().size();
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_FALSE(dialog->WorkerRunning());
    EXPECT_EQ(dialog->LastUpdateOutcome(), UpdateOutcome::NotStarted);
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    EXPECT_EQ(device->Counters().erases, 0U);
    dialog->OnCancel();
    EXPECT_EQ(window.endResult, IDCANCEL);
}

} // namespace
} // namespace qx17::test
