// Start-up and "Connect": the log, the title, the buttons and the link after
// each way they can end.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "resources/variant_resources.h"
#include "session/failure_texts.h"
#include "tests/dialog/dialog_fixture.h"

namespace qx17::test {
namespace {

// ---------------------------------------------------------------- start-up

struct ArgsCase {
    const char* name;
    // The whole argument vector as the dialog receives it: element 0 is the program name and the
    // switch is looked for in element 1. It may be empty.
    std::vector<std::string> args;
    // Expected result of the parse. It drives two checks: the value of DebugSwitch() and whether
    // each image's version line appears in the log.
    bool debug;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const ArgsCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class StartUpTest : public DialogTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(StartUpTest, LogsTheStartupMessageAndBothVerdictsAndNamesTheWindow)
{
    const ArgsCase& c = GetParam();
    Make();
    EXPECT_TRUE(dialog->OnInitDialog(c.args));

    std::vector<std::wstring> expected = ShippedStartupMessage();
    // Stops here if the helper returns another count, since the total expected below builds on it:
    // 9 + 2 * 2 = 13 lines without the switch, 9 + 2 * 3 = 15 with it.
    ASSERT_EQ(expected.size(), 9U) << "the shipped message has nine non-empty lines";
    for (int variant = 0; variant < 2; ++variant) {
        expected.push_back(L"Verify bin file");
        if (c.debug)
            expected.push_back(L"Bin version : 01.26");
        expected.push_back(L"Bin verify passed");
    }
    // Compares the whole log, so an extra, missing or reordered line fails, including a version
    // line logged without the switch.
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(dialog->DebugSwitch(), c.debug);
    EXPECT_TRUE(dialog->BinVerified());
    EXPECT_EQ(window.title, L"QX17 Updater V1.26");
    EXPECT_EQ(window.progressLow, 0);
    EXPECT_EQ(window.progressHigh, 1000);
    // Passing verification is not enough to enable "Update"; that takes an accepted greeting as
    // well.
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    EXPECT_EQ(window.clock, L"00:00");
    // Fatal on purpose: front() on an empty vector in the next line would be undefined behaviour.
    ASSERT_FALSE(window.CallsOf(CallKind::Icon).empty());
    EXPECT_EQ(window.CallsOf(CallKind::Icon).front().id, IDR_MAINFRAME);
    EXPECT_TRUE(window.CallsOf(CallKind::Box).empty()) << "start-up shows no message box";
}

// Only the exact text "-debug" in element 1 turns the switch on. Case, a slash, a missing dash, a
// trailing blank or a later position leave it off, and what follows it does not matter. "noArgv"
// covers a vector without even a program name, which must not be indexed.
INSTANTIATE_TEST_SUITE_P(
    Switch, StartUpTest,
    ::testing::Values(ArgsCase{"none", {"qx17-updater"}, false}, ArgsCase{"noArgv", {}, false},
                      ArgsCase{"debug", {"qx17-updater", "-debug"}, true},
                      ArgsCase{"debugThenMore", {"qx17-updater", "-debug", "x"}, true},
                      ArgsCase{"capital", {"qx17-updater", "-Debug"}, false},
                      ArgsCase{"slash", {"qx17-updater", "/debug"}, false},
                      ArgsCase{"bare", {"qx17-updater", "debug"}, false},
                      ArgsCase{"secondPlace", {"qx17-updater", "x", "-debug"}, false},
                      ArgsCase{"trailingBlank", {"qx17-updater", "-debug "}, false}),
    CaseName{});

TEST_F(DialogTest, SimulatedControllerIsAnnouncedFirstAndNamedInTheTitle)
{
    Make();
    dialog->SetSimulatedController(true);
    EXPECT_TRUE(dialog->OnInitDialog(kNoArguments));

    ASSERT_FALSE(window.log.empty());
    EXPECT_EQ(window.log.front(), L"Simulated controller: no real device is used");
    // Half-open range: entries 1 to 9, the nine start-up lines, directly after the announcement in
    // entry 0.
    EXPECT_EQ(std::vector<std::wstring>(window.log.begin() + 1, window.log.begin() + 10), ShippedStartupMessage());
    EXPECT_EQ(window.title, L"QX17 Updater V1.26 (simulated)");
}

// A copy of the embedded resources that a test can take apart.
class StoreCopy {
public:
    // Starts as a full copy, so a test alters only the resource it is about and the embedded store
    // stays intact for other tests.
    StoreCopy() : store(CResourceStore::Embedded()) {}

    // Replaces a resource with its bytes changed by `change`.
    void Change(std::string_view type, int id, const std::function<void(std::vector<std::uint8_t>&)>& change)
    {
        // Reads from the embedded store, not from the copy. A second change to the same resource
        // therefore starts again from the shipped bytes, and a resource removed from the copy can
        // still be changed and put back.
        const CResourceStore::Entry* entry = CResourceStore::Embedded().Find(type, id);
        // A fatal assertion only returns from this helper; the calling test goes on with its store
        // unchanged.
        ASSERT_TRUE(entry != nullptr && entry->bytes);
        // The edited bytes live in m_kept, so they last as long as this object even if the store
        // only refers to them. When m_kept grows, its inner vectors are moved, which keeps their
        // heap buffers at the same address.
        auto& bytes = m_kept.emplace_back(entry->bytes->begin(), entry->bytes->end());
        change(bytes);
        // Comes after the callback because the callback may resize the vector, which can move its
        // buffer.
        store.Add(type, id, bytes);
    }

    CResourceStore store;

private:
    std::vector<std::vector<std::uint8_t>> m_kept{};
};

void BreakChecksum(std::vector<std::uint8_t>& image)
{
    // XOR with a non-zero value changes the byte whatever it held (0x00 becomes 0x5A) and keeps
    // the image's size, so the image is found but fails its check. at() throws if the image has
    // fewer than 257 bytes.
    image.at(0x100) ^= 0x5A;
}

struct MissingImageCase {
    const char* name;
    bool breakVariant0;
    // What BinVerified() returns after start-up stopped at variant 1, which is the verdict variant
    // 0 had already received.
    bool expectedVerified;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const MissingImageCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class MissingImageTest : public DialogTest, public ::testing::WithParamInterface<MissingImageCase> {};

TEST_P(MissingImageTest, EndsStartUpThereAndKeepsVariant0sVerdict)
{
    StoreCopy copy;
    // Variant 0 is left in the store, so start-up gets through its check before it stops at
    // variant 1.
    copy.store.Remove(kResourceTypeBin, kVariantResourceIds[1].image);
    if (GetParam().breakVariant0)
        copy.Change(kResourceTypeBin, kVariantResourceIds[0].image, BreakChecksum);
    Make(copy.store);

    EXPECT_FALSE(dialog->OnInitDialog(kNoArguments));
    ASSERT_FALSE(window.log.empty());
    EXPECT_EQ(window.log.back(), L"Can't find bin resource");
    // The title and the progress range are set after the images are checked, so a start-up that
    // ends early leaves the window's initial title and its initial upper limit of 100.
    EXPECT_EQ(window.title, L"Updater");
    EXPECT_TRUE(window.CallsOf(CallKind::ProgressRange).empty());
    EXPECT_EQ(window.progressHigh, 100);
    EXPECT_EQ(dialog->BinVerified(), GetParam().expectedVerified);
    // A failed start-up does not lock "Connect"; the press is still handled.
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
}

INSTANTIATE_TEST_SUITE_P(Variant1, MissingImageTest,
                         ::testing::Values(MissingImageCase{"variant0Passed", false, true},
                                           MissingImageCase{"variant0Failed", true, false}),
                         CaseName{});

TEST_F(DialogTest, AFailedStartUpStillCaptionsBoxesWithTheTemplateTitle)
{
    StoreCopy copy;
    // Variant 0's descriptor is needed before anything else can be logged, so the error is the
    // only line and not even the start-up message precedes it.
    copy.store.Remove(kResourceTypeXml, kVariantResourceIds[0].descriptor);
    Make(copy.store);
    EXPECT_FALSE(dialog->OnInitDialog(kNoArguments));
    EXPECT_EQ(window.log, std::vector<std::wstring>{L"Can't find config resource"});

    // No controller was added, so this press ends in the no-device box, which gives the test a
    // caption to look at.
    dialog->OnBnClickedConnect();
    const auto boxes = window.CallsOf(CallKind::Box);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].caption, L"Updater");
}

TEST_F(DialogTest, CaptionIsTheTitleCutTo259Characters)
{
    Started();
    // Set after start-up, which writes its own title. Of the 300 characters the caption keeps the
    // first 259 and drops 41.
    window.title = std::wstring(300, L'T');
    dialog->OnBnClickedConnect();
    const auto boxes = window.CallsOf(CallKind::Box);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].caption, std::wstring(259, L'T'));
}

// ---------------------------------------------------------------- connect

TEST_F(DialogTest, NoDeviceShowsTheBoxBeforeTheLogLine)
{
    Started();
    // Start-up leaves the button off, so without this the check at the end could not tell "left
    // alone" from "switched off".
    window.enabled[IDC_BTN_UPDATE] = true; // as an earlier handshake left it
    const std::size_t before = window.calls.size();
    dialog->OnBnClickedConnect();

    const std::ptrdiff_t box = IndexOf(CallKind::Box, L"Can't find device, Please connect device!", before);
    const std::ptrdiff_t line = IndexOf(CallKind::Log, L"Can't find device", before);
    // Both searches begin at the first call made by the press, so records from start-up cannot
    // match.
    ASSERT_GE(box, 0);
    ASSERT_GE(line, 0);
    // Valid only after both indexes were asserted non-negative: a missing box would otherwise
    // compare as earlier. The order is the reverse of a failed greeting, which logs first and then
    // shows its box.
    EXPECT_LT(box, line);
    EXPECT_EQ(window.calls[static_cast<std::size_t>(box)].caption, L"QX17 Updater V1.26");
    EXPECT_EQ(window.log.back(), L"Can't find device");
    EXPECT_EQ(dialog->LastConnectOutcome(), ConnectOutcome::NoDevice);
    EXPECT_FALSE(dialog->Link().IsOpen());
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE)) << "a failed press never disables Update";
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
}

// A platform with its own advice for a refused open, as each system's backend
// has (the udev rule on Linux, another program holding the device on Windows).
class CAdvisingPlatform final : public IHidPlatform {
public:
    // Wraps another platform and forwards enumeration and opening to it, so the simulated bus
    // behaves the same and only the advice differs.
    explicit CAdvisingPlatform(std::shared_ptr<IHidPlatform> base) : m_base(std::move(base)) {}
    std::optional<CHidEnumeration> Enumerate(std::string& error) override { return m_base->Enumerate(error); }
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        return m_base->Open(path, error);
    }
    // The first text ends the log line about the node, the second ends the failure's explanation.
    HidAccessAdvice AccessAdvice() const override { return {"the platform's reason", "the platform's next step"}; }

private:
    std::shared_ptr<IHidPlatform> m_base;
};

// The log names the node after the no-device line with the platform's reason,
// and the failure's explanation ends with the platform's next step: the
// session carries both and words neither.
TEST_F(DialogTest, NoAccessToTheControllerIsExplainedInThePlatformsWords)
{
    SimInterface denied;
    denied.path = "/dev/hidraw3";
    denied.attributes = {kSimVendorId, kSimProductId[0]};
    // The interface is still enumerated and matches variant 0; only opening it fails. That
    // separates "no access" from "not on the bus", although both log the no-device line first.
    denied.openError = OpenError::AccessDenied;
    sim->AddInterface(denied);

    struct Case {
        bool ownAdvice;
        std::wstring line;
        std::string nextStep;
    };
    const Case cases[] = {
        {false, L"No access to /dev/hidraw3: this account may not open it",
         "give this account access to the controller, then plug it in again"},
        {true, L"No access to /dev/hidraw3: the platform's reason", "the platform's next step"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ownAdvice ? "own advice" : "the port's default");
        // Builds a new dialog for each case on the same simulated bus, so the interface added
        // before the loop serves both.
        Make(CResourceStore::Embedded(), FastTimings(),
             [&c](IWindowPort& w, std::shared_ptr<IHidPlatform> p, const CResourceStore& r, DialogTimings t) {
                 // The wrapper takes over the pointer and then replaces it, so the dialog is built
                 // the same way in both cases.
                 if (c.ownAdvice)
                     p = std::make_shared<CAdvisingPlatform>(std::move(p));
                 return std::make_unique<CQX17UpdaterDlg>(w, std::move(p), r, t);
             });
        ASSERT_TRUE(dialog->OnInitDialog(kNoArguments));
        const std::size_t before = window.log.size();
        dialog->OnBnClickedConnect();
        EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"Can't find device", c.line}));
        const ConnectResult& connected = dialog->Session().LastConnect();
        EXPECT_EQ(connected.cause, FailureCause::NoAccess);
        const std::string line = FailureLine(ConnectFailure(connected));
        // Only the ending is compared, since the rest of the sentence is not the platform's text.
        EXPECT_TRUE(line.ends_with("; " + c.nextStep)) << line;
        // Linux-specific wording belongs to that system's backend and must not reach the support
        // log in either case.
        EXPECT_EQ(dialog->SupportLog().Text().find("udev"), std::string::npos);
    }
}

struct GreetingFailure {
    const char* name;
    const char* script;
    // The line logged for each single failed attempt, before the common final line.
    const wchar_t* attemptLine;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const GreetingFailure& tested, std::ostream* out)
{
    *out << tested.name;
}

class GreetingFailureTest : public DialogTest, public ::testing::WithParamInterface<GreetingFailure> {};

TEST_P(GreetingFailureTest, LogsEachAttemptThenGivesUpInTheLogAndABox)
{
    AddController(GetParam().script);
    Started();
    const std::size_t before = window.log.size();
    dialog->OnBnClickedConnect();

    const std::wstring attempt = GetParam().attemptLine;
    // Three attempts, each with its own line, then one line for giving up. The scripts say
    // "always" so that no retry can succeed.
    EXPECT_EQ(LogFrom(before),
              (std::vector<std::wstring>{attempt, attempt, attempt, L"Device is not in upgrade mode(408)"}));
    const std::ptrdiff_t line = IndexOf(CallKind::Log, L"Device is not in upgrade mode(408)");
    const std::ptrdiff_t box = IndexOf(CallKind::Box, L"Device is not in upgrade mode(408)");
    ASSERT_GE(box, 0);
    // Needs no separate check that the line exists, because the log comparison above already
    // requires it.
    EXPECT_LT(line, box);
    EXPECT_EQ(dialog->LastConnectOutcome(), ConnectOutcome::NotInUpgradeMode);
    EXPECT_TRUE(dialog->Link().IsOpen()) << "the link stays open to the device found";
    EXPECT_EQ(dialog->ConnectedVariant(), 0);
    EXPECT_FALSE(dialog->IsUpdating());
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
}

// The failing step decides the line: a stall fails the write, silence fails the read, and a
// refusal is recognised as such. Garbage and a short reply both arrive but match no known code, so
// they share a line.
INSTANTIATE_TEST_SUITE_P(
    Replies, GreetingFailureTest,
    ::testing::Values(GreetingFailure{"refused", "start refuse always", L"Can't enter into upgrade mode(349)"},
                      GreetingFailure{"silent", "start silent always", L"Read start code reply fail(338)"},
                      GreetingFailure{"garbage", "start garbage always", L"Unknow reply code(356)"},
                      GreetingFailure{"short", "start short always", L"Unknow reply code(356)"},
                      GreetingFailure{"stalled", "start stall always", L"Write start code fail(324)"}),
    CaseName{});

TEST_F(DialogTest, SilentOrStalledControllerCostsAFullTimeOutPerAttempt)
{
    for (const char* script : {"start silent always", "start stall always"}) {
        // A new bus for each script. Otherwise the first controller would still be there and could
        // be found in place of the second.
        sim = std::make_shared<CSimPlatform>();
        AddController(script);
        Started();
        const auto start = std::chrono::steady_clock::now();
        dialog->OnBnClickedConnect();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Only a lower bound, three attempts at one full time-out each. A loaded machine may take
        // longer, so an upper bound would fail at random.
        EXPECT_GE(elapsed, 3 * std::chrono::milliseconds(FastTimings().linkTimeoutOverrideMs)) << script;
    }
}

TEST_F(DialogTest, RefusedTwiceThenAcceptedConnects)
{
    // Two refusals use up two of the three attempts, so the last one is accepted. One more refusal
    // would end in giving up.
    AddController("start refuse x2");
    Started();
    const std::size_t before = window.log.size();
    dialog->OnBnClickedConnect();
    EXPECT_EQ(LogFrom(before),
              (std::vector<std::wstring>{L"Can't enter into upgrade mode(349)", L"Can't enter into upgrade mode(349)",
                                         L"", L"Current version: v01.25"}));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
}

TEST_F(DialogTest, AcceptedGreetingShowsTheVersionAndEnablesUpdate)
{
    AddController();
    Started();
    const std::size_t before = window.log.size();
    dialog->OnBnClickedConnect();

    // The version is the one the controller reports, 01.25, not the 01.26 of the image waiting to
    // be written.
    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"", L"Current version: v01.25"}));
    EXPECT_EQ(dialog->LastConnectOutcome(), ConnectOutcome::Connected);
    EXPECT_EQ(dialog->ConnectedVariant(), 0);
    EXPECT_TRUE(dialog->Link().IsOpen());
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
    EXPECT_TRUE(window.enabled.at(IDC_BTN_CONNECT));
    EXPECT_TRUE(window.CallsOf(CallKind::Box).empty());
}

TEST_F(DialogTest, AcceptedGreetingAfterAFailedVerificationLeavesUpdateDisabled)
{
    StoreCopy copy;
    // Breaks variant 1's image while the controller added below is variant 0. The verdict covers
    // both images, so one bad image keeps "Update" off for either controller.
    copy.Change(kResourceTypeBin, kVariantResourceIds[1].image, BreakChecksum);
    AddController();
    Make(copy.store);
    // A bad checksum does not end start-up, unlike a missing resource: the call still returns true
    // and only the verdict is false.
    EXPECT_TRUE(dialog->OnInitDialog(kNoArguments));
    EXPECT_FALSE(dialog->BinVerified());
    const std::size_t before = window.log.size();
    dialog->OnBnClickedConnect();

    EXPECT_EQ(LogFrom(before), (std::vector<std::wstring>{L"", L"Current version: v01.25"}));
    EXPECT_FALSE(window.enabled.at(IDC_BTN_UPDATE));
}

TEST_F(DialogTest, Variant1IsFoundOnlyWhenNoVariant0Answers)
{
    AddController("", 1);
    Started();
    dialog->OnBnClickedConnect();
    EXPECT_EQ(dialog->ConnectedVariant(), 1);
    EXPECT_EQ(window.log.back(), L"Current version: v01.25");
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));

    // With both on the bus, variant 0 wins even when it enumerates second.
    AddController("", 0);
    // The variant 1 controller is still plugged in and linked, so this press must search again
    // from variant 0 and not reuse the open link.
    dialog->OnBnClickedConnect();
    EXPECT_EQ(dialog->ConnectedVariant(), 0);
}

TEST_F(DialogTest, ReconnectWithTheControllerGoneClosesTheLinkAndKeepsUpdateEnabled)
{
    const auto device = AddController();
    Started();
    dialog->OnBnClickedConnect();
    // Fatal, because the last check of this test means something only if the first handshake
    // really enabled the button.
    ASSERT_TRUE(window.enabled.at(IDC_BTN_UPDATE));

    device->Unplug();
    dialog->OnBnClickedConnect();
    EXPECT_EQ(window.log.back(), L"Can't find device");
    // With no device found the old link is dropped, whereas a failed greeting keeps the link to
    // the device it found.
    EXPECT_FALSE(dialog->Link().IsOpen());
    EXPECT_TRUE(window.enabled.at(IDC_BTN_UPDATE));
}

} // namespace
} // namespace qx17::test
