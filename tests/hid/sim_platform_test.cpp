// The simulated platform in real time: time-outs, late replies, a controller
// that leaves the bus, and CHIDDevice's search over simulated interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "hid/selected_platform.h"
#include "hid/sim/precise_wait.h"
#include "hid/sim/sim_platform.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"

namespace qx17 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used for interfaces that a search for kSimVendorId has to pass over, so it must stay different
// from that ID.
constexpr std::uint16_t kOtherVendor = 0x046D;

// Turns script text into faults. A parse error is reported with EXPECT_TRUE, because ASSERT can't
// be used in a function that returns a value; the test is then marked failed but runs on with
// whatever the parser returned.
FaultScript Script(const std::string& text)
{
    const FaultScriptParse parsed = ParseFaultScript(text);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.script;
}

// Each call builds a fresh copy, so a test can compare a device's flash with Flash() to show that
// an erase did not take place. The two version bytes stand out from the 0x3C fill.
Bytes Flash()
{
    Bytes flash(kSimFlashSize, 0x3C);
    flash[kSimVersionOffset] = 0x01;
    flash[kSimVersionOffset + 1] = 0x25;
    return flash;
}

// Opens whatever stands at index 0 of the enumeration, so the device under test has to be the
// first one present. The caller owns the connection, and destroying it closes the handle.
std::unique_ptr<IHidConnection> OpenFirst(CSimPlatform& platform)
{
    auto enumeration = platform.Enumerate();
    std::string path;
    EXPECT_EQ(enumeration->InterfaceAt(0), EnumStatus::Ok);
    EXPECT_TRUE(enumeration->GetPath(0, path));
    // Starts as Other, so the check below passes only if Open itself reports None.
    OpenError error = OpenError::Other;
    auto connection = platform.Open(path, error);
    EXPECT_EQ(error, OpenError::None);
    return connection;
}

// Copies the first n bytes, where n must not exceed the report's size. Index 0 is the report ID,
// so Head(reply, 5) is the ID followed by the first four bytes the boot loader sent, for example
// 0, 55 49 F1 00.
Bytes Head(const HidReport& report, std::size_t n)
{
    return Bytes(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(n));
}

// The cast cuts off fractions: 119.9 ms counts as 119 and fails a check for at least 120. Rounding
// therefore can't hide a wait that ended early.
milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// ---- One connection, one fault -------------------------------------------

TEST(SimPlatformTiming, SilentTimesOutAfterTheWholeTimeOutAndNotBefore)
{
    CSimPlatform platform;
    // x2 spends the fault on two erases, one for each pass of the loop below.
    platform.AddController(0, Flash(), Script("erase silent x2"));
    auto connection = OpenFirst(platform);
    for (const std::uint32_t timeout : {1U, 120U}) {
        // Silence loses the reply and not the report, so the write completes as usual and it is
        // the read that has to time out.
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), timeout), WaitResult::Completed);
        HidReport reply{};
        // Taken after the write, so that only the read's own wait is measured. There is just a
        // lower bound, since a busy machine may wake the thread late.
        const auto start = Clock::now();
        EXPECT_EQ(connection->Read(reply, timeout), WaitResult::TimedOut);
        EXPECT_GE(Since(start), milliseconds(timeout));
        // A read that times out must leave the caller's buffer as it was, here all zeros.
        EXPECT_EQ(reply, HidReport{});
    }
    // The third erase is answered at once.
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), WaitResult::Completed);
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));
}

// A stalled report never leaves: the write itself waits out its time-out, with
// or without a transfer time, no reply follows, and the erase is not done.
TEST(SimPlatformTiming, StalledWriteTimesOutAfterTheWholeTimeOutAndNotBefore)
{
    // The 2 ms transfer fits into both time-outs used below, 5 and 120 ms, so the time-out comes
    // from the stall and not from a slow bus.
    for (const auto transfer : {std::chrono::microseconds(0), std::chrono::microseconds(2000)}) {
        CSimPlatform platform;
        auto device = platform.AddController(0, Flash(), Script("erase stall x2"));
        device->SetTransferTime(transfer);
        auto connection = OpenFirst(platform);
        for (const std::uint32_t timeout : {5U, 120U}) {
            const auto start = Clock::now();
            EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), timeout), WaitResult::TimedOut);
            EXPECT_GE(Since(start), milliseconds(timeout));
            HidReport reply{};
            // A short read after each stalled write shows that no reply was queued for it.
            EXPECT_EQ(connection->Read(reply, 10), WaitResult::TimedOut);
        }
        // The stalled reports were not even counted as seen. This differs from a silent fault,
        // where the report does arrive and just the answer is missing.
        EXPECT_EQ(device->Counters().reportsSeen, 0U);
        EXPECT_EQ(device->Flash(), Flash());

        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), WaitResult::Completed);
        HidReport reply{};
        ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
        EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));
        // One erase after three attempts: the two stalled ones were dropped and not carried out
        // later, once the device took reports again.
        EXPECT_EQ(device->Counters().erases, 1U);
    }
}

TEST(SimPlatformTiming, UnplugEndsAStalledWrite)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash(), Script("start stall"));
    auto connection = OpenFirst(platform);
    std::atomic<bool> writing{false};
    // Starts as a value the test does not expect, so the check at the end depends on what Write
    // returned. It needs no lock, because it is read after join.
    WaitResult result = WaitResult::Completed;
    std::thread writer([&] {
        // The flag goes up just before Write is entered, so seeing it does not yet mean that the
        // write is waiting. The 20 ms sleep in the test thread gives it time to get there.
        writing = true;
        // With a limit of 60 s, a write that ended by its own time-out would return TimedOut and
        // not Disconnected, so the two endings can't be confused.
        result = connection->Write(BuildCommandReport(BootCommand::Start), 60000);
    });
    while (!writing) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(milliseconds(20));
    device->Unplug();
    writer.join();
    EXPECT_EQ(result, WaitResult::Disconnected);
}

TEST(SimPlatformTiming, ReplyComesAfterTheDelayAndLateAddsToIt)
{
    CSimPlatform platform;
    // The delay holds for each reply, while the late fault hits the first erase alone: 30 + 90 =
    // 120 ms for the first pass of the loop, then 30 ms for the second.
    platform.AddController(0, Flash(), Script("delay 30\nerase late 90"));
    auto connection = OpenFirst(platform);
    for (const int expectedMs : {120, 30}) {
        const auto start = Clock::now();
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), WaitResult::Completed);
        HidReport reply{};
        // The limit is far above the expected 120 ms, so a slow machine does not turn a late reply
        // into a time-out.
        EXPECT_EQ(connection->Read(reply, 5000), WaitResult::Completed);
        EXPECT_GE(Since(start), milliseconds(expectedMs));
        EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));
    }
}

// A reply later than the read's time-out is not thrown away: like an input
// report on a real device it waits for the next read, which therefore gets
// the answer to an earlier report.
TEST(SimPlatformTiming, LateReplyStaysQueuedForTheNextRead)
{
    CSimPlatform platform;
    // The numbers are chosen around 250 ms: the first read gives up after 60 ms, well before the
    // reply is due, and the sleep of 300 ms that follows reaches past it.
    platform.AddController(0, Flash(), Script("data#1 late 250"));
    auto connection = OpenFirst(platform);
    const auto payload = std::array<std::uint8_t, 16>{};
    HidReport reply{};
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), WaitResult::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);

    const auto start = Clock::now();
    ASSERT_EQ(connection->Write(BuildDataReport(0, 0, payload), 100), WaitResult::Completed);
    // Cleared because it still holds the erase's reply; without this the comparisons with an empty
    // report below would fail.
    reply = {};
    EXPECT_EQ(connection->Read(reply, 60), WaitResult::TimedOut);
    EXPECT_GE(Since(start), milliseconds(60));
    EXPECT_EQ(reply, HidReport{}); // nothing lands after the time-out either
    // At least 360 ms have passed since the write by the end of this sleep, so the reply has
    // arrived by then. It has to wait in the connection's queue and not be written into the buffer
    // of the read that gave up.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(reply, HidReport{});

    // The retry of the same report: the boot loader already took the first one,
    // so it refuses the repeat, but the read gets the earlier acceptance first.
    ASSERT_EQ(connection->Write(BuildDataReport(0, 0, payload), 100), WaitResult::Completed);
    EXPECT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF2, 0x00}));
    // The second reply belongs to the retry: E2 where the first had F2. A caller that pairs each
    // write with the next read would from here on be one answer behind.
    EXPECT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xE2, 0x00}));
    // Two data reports gave two replies, and the queue is now empty.
    EXPECT_EQ(connection->Read(reply, 20), WaitResult::TimedOut);
    // The repeat was refused, so the block counts as accepted once although it was sent twice.
    EXPECT_EQ(platform.Controllers()[0]->Counters().dataAccepted, 1U);
}

TEST(SimPlatformTiming, ShortReplyDeliversOnlyItsBytes)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("start short"));
    auto connection = OpenFirst(platform);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), WaitResult::Completed);
    // Zeroed first, so that bytes the short reply does not deliver can be told from those it does.
    // The expected report has just 55 49 after the ID, and the rest must still be zero.
    HidReport reply{};
    ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    HidReport expected{};
    expected[1] = 0x55;
    expected[2] = 0x49;
    EXPECT_EQ(reply, expected);
}

TEST(SimPlatformTiming, GarbageAndRefuseArriveAtOnce)
{
    CSimPlatform platform;
    // The number after any# counts reports whatever their command is. Sending the same End report
    // twice therefore gets the garbage first and the refusal second, and the difference can't come
    // from the command.
    platform.AddController(0, Flash(), Script("any#1 garbage\nany#2 refuse"));
    auto connection = OpenFirst(platform);
    HidReport reply{};
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::End), 100), WaitResult::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    // Without the 55 49 at its start the reply is not recognised as an answer at all, which is why
    // it is classified as Unknown and not as Refused.
    EXPECT_NE(Head(reply, 3), (Bytes{0, 0x55, 0x49}));
    EXPECT_EQ(ClassifyReply(BootCommand::End, reply), ReplyStatus::Unknown);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::End), 100), WaitResult::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    EXPECT_EQ(ClassifyReply(BootCommand::End, reply), ReplyStatus::Refused);
}

TEST(SimPlatformTiming, VanishDisconnectsEverythingAndLeavesTheBus)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash(), Script("erase vanish"));
    auto connection = OpenFirst(platform);
    HidReport reply{};
    // One normal exchange first shows that the connection worked, so the failures below are the
    // work of the vanish.
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), WaitResult::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);

    // The write that sets off the vanish already reports Disconnected; the caller does not have to
    // wait for the next call to learn of it.
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), WaitResult::Disconnected);
    EXPECT_EQ(connection->Read(reply, 100), WaitResult::Disconnected);
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), WaitResult::Disconnected);
    HidAttributes attributes;
    EXPECT_FALSE(connection->GetAttributes(attributes));
    EXPECT_TRUE(device->Vanished());
    EXPECT_EQ(device->Flash(), Flash()); // the erase never happened

    // The controller was the only interface, so with it gone index 0 is already past the end.
    EXPECT_EQ(platform.Enumerate()->InterfaceAt(0), EnumStatus::NoMoreItems);
    // Starts as None, so that Open has to set the error itself. A path noted before the device
    // left no longer opens, and the failure is Other and not AccessDenied.
    OpenError error = OpenError::None;
    EXPECT_EQ(platform.Open("sim:0", error), nullptr);
    EXPECT_EQ(error, OpenError::Other);
}

TEST(SimPlatformTiming, UnplugWakesAWaitingReader)
{
    CSimPlatform platform;
    // A silent start leaves Read with nothing to deliver, so it stays in its wait until the
    // unplug.
    auto device = platform.AddController(0, Flash(), Script("start silent"));
    auto connection = OpenFirst(platform);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), WaitResult::Completed);
    std::atomic<bool> reading{false};
    WaitResult result = WaitResult::Completed;
    std::thread reader([&] {
        HidReport reply{};
        reading = true;
        result = connection->Read(reply, 60000);
    });
    while (!reading) {
        std::this_thread::yield();
    }
    // As with the stalled write, the flag is set before the call, and this pause lets the reader
    // get into its wait. The 60 s limit keeps a time-out out of the picture.
    std::this_thread::sleep_for(milliseconds(20));
    device->Unplug();
    reader.join();
    EXPECT_EQ(result, WaitResult::Disconnected);
}

TEST(SimPlatformTiming, OnlyWholeReportsWithIdZeroAreWritten)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash());
    auto connection = OpenFirst(platform);
    // A valid erase is spoiled in one way at a time: first its length, with the right ID, and then
    // its ID, with the full length. Each failure thus has a single cause.
    HidReport report = BuildCommandReport(BootCommand::Erase);
    EXPECT_EQ(connection->Write(std::span(report).first(32), 100), WaitResult::Failed);
    report[0] = 2;
    EXPECT_EQ(connection->Write(report, 100), WaitResult::Failed);
    // Both reports were turned down before they reached the boot loader, so none was counted, and
    // the read below finds no answer to them.
    EXPECT_EQ(device->Counters().reportsSeen, 0U);
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 10), WaitResult::TimedOut);
}

// Every open handle receives the replies sent while it is open, and only those:
// a reply on its way to a handle that was closed does not turn up on the next.
TEST(SimPlatformTiming, RepliesReachTheHandlesOpenAtTheTime)
{
    CSimPlatform platform;
    // The delay keeps a reply under way for 50 ms, which is the time in which the handles are
    // closed further down.
    platform.AddController(0, Flash(), Script("delay 50"));
    auto first = OpenFirst(platform);
    auto second = OpenFirst(platform);
    ASSERT_EQ(first->Write(BuildCommandReport(BootCommand::End), 100), WaitResult::Completed);
    HidReport reply{};
    // The reply to the first handle's report is read on the second, and then on the first as well.
    // Each handle has its own copy, so one read does not take the reply from the other.
    EXPECT_EQ(second->Read(reply, 1000), WaitResult::Completed);
    EXPECT_EQ(Head(reply, 4), (Bytes{0, 0x55, 0x49, 0xF3}));
    EXPECT_EQ(first->Read(reply, 1000), WaitResult::Completed);

    ASSERT_EQ(first->Write(BuildCommandReport(BootCommand::End), 100), WaitResult::Completed);
    // Both handles close while the reply is still under way. The third is then open at the moment
    // it would arrive and reads for 150 ms, well past the 50 ms delay, yet must get nothing.
    first.reset();
    second.reset();
    auto third = OpenFirst(platform);
    EXPECT_EQ(third->Read(reply, 150), WaitResult::TimedOut);
}

// A transfer time holds up the write for the time the report takes to cross
// the bus and the reply for the time it takes to come back; a write whose
// time-out is shorter is cancelled before the boot loader sees the report.
TEST(SimPlatformTiming, TransferTimeDelaysTheWriteAndTheReply)
{
    CSimPlatform platform;
    const auto device = platform.AddController(0, Flash(), Script("delay 10"));
    device->SetTransferTime(milliseconds(40));
    EXPECT_EQ(device->TransferTime(), milliseconds(40));
    auto connection = OpenFirst(platform);

    const auto start = Clock::now();
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 1000), WaitResult::Completed);
    EXPECT_GE(Since(start), milliseconds(40));
    HidReport reply{};
    // When the write returns, the delay of 10 ms and the way back of 40 ms are still to come, so a
    // read of 5 ms is too short for the reply.
    EXPECT_EQ(connection->Read(reply, 5), WaitResult::TimedOut);
    EXPECT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
    // Counted from before the write: 40 ms there, 10 ms in the boot loader and 40 ms back make 90
    // ms.
    EXPECT_GE(Since(start), milliseconds(40 + 10 + 40));
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));

    // Noted beforehand because the first erase has been counted already; what matters is that the
    // cancelled one adds nothing.
    const std::uint64_t seen = device->Counters().reportsSeen;
    const auto cancelled = Clock::now();
    // The limit of 15 ms is below the 40 ms transfer, so the write has to give up halfway and must
    // do so at its own limit, not at the end of the transfer.
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 15), WaitResult::TimedOut);
    EXPECT_GE(Since(cancelled), milliseconds(15));
    EXPECT_EQ(device->Counters().reportsSeen, seen);
    // A full round trip takes 90 ms, so a read of 100 ms would still catch a reply if the
    // cancelled report had got through.
    EXPECT_EQ(connection->Read(reply, 100), WaitResult::TimedOut);

    // Back to zero: both ways are immediate again.
    device->SetTransferTime(milliseconds(0));
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 1000), WaitResult::Completed);
    EXPECT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
}

// On a link of 1 ms per transfer every write ends at or after its start plus
// the transfer, and every reply is read at or after the write's start plus both
// transfers and the script's delay, however the waits are cut (the remainder
// of each wait is spent awake).
TEST(SimPlatformTiming, NoTransferEndsBeforeItsTime)
{
    using std::chrono::microseconds;
    CSimPlatform platform;
    const auto device = platform.AddController(0, Flash(), Script("delay 1"));
    device->SetTransferTime(microseconds(1000));
    auto connection = OpenFirst(platform);
    HidReport reply{};
    // Early endings are collected and not asserted one by one, so a failure tells how many of the
    // 200 rounds were early and which came first.
    std::vector<std::string> early;
    for (int i = 0; i < 200; ++i) {
        const auto began = Clock::now();
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 1000), WaitResult::Completed);
        // Taken between the two calls, so that the write's end is judged apart from the reply's.
        const auto written = Clock::now();
        ASSERT_EQ(connection->Read(reply, 1000), WaitResult::Completed);
        const auto read = Clock::now();
        if (written < began + microseconds(1000))
            early.push_back("write " + std::to_string(i));
        // The three parts are the way there, the script's delay of 1 ms and the way back: 3000
        // microseconds from the start of the write.
        if (read < began + microseconds(1000 + 1000 + 1000))
            early.push_back("reply " + std::to_string(i));
    }
    // The text after the macro is evaluated on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(early.empty()) << early.size() << " early, the first: " << early.front();
    // One report for each round: no write was lost or sent twice while the waits were timed.
    EXPECT_EQ(device->Counters().reportsSeen, 200U);
}

// The margin by which a wait stops sleeping before its deadline follows how
// late the kernel's wake-ups have been: up quickly, down slowly, and not at all
// for a wake-up delayed by something other than the timer.
TEST(PreciseWait, MarginFollowsTheLatenessOfWakeUps)
{
    using std::chrono::microseconds;
    // The test makes no real waits. It feeds NoteWake pairs of the time asked for and the time of
    // waking, all derived from one clock reading, so the result does not depend on the machine's
    // load.
    CPreciseWait wait;
    const auto t = Clock::now();
    const auto initial = wait.Margin();
    EXPECT_GT(initial, microseconds(0));

    for (int i = 0; i < 20; ++i)
        wait.NoteWake(t, t + microseconds(180));
    // After 20 wake-ups that were 180 microseconds late, the margin has to cover that lateness but
    // overshoot it by 20 at most. Too small a margin would miss deadlines, and too large a one
    // would spend more time awake than needed.
    const auto afterLate = wait.Margin();
    EXPECT_GE(afterLate, microseconds(180));
    EXPECT_LE(afterLate, microseconds(200));

    // One prompt wake-up barely lowers it; a long run of them does.
    wait.NoteWake(t, t);
    // The drop after a single prompt wake-up is under 20 microseconds, so one lucky wake-up does
    // not undo what the late ones taught.
    EXPECT_GT(wait.Margin(), afterLate - microseconds(20));
    for (int i = 0; i < 1000; ++i)
        wait.NoteWake(t, t + microseconds(5));
    // After 1000 wake-ups that were 5 microseconds late, the margin has left the 180 range and is
    // close to the new lateness.
    EXPECT_LT(wait.Margin(), microseconds(30));

    // A thread kept off the processor for milliseconds says nothing about the
    // timer; a wake-up "before" the time asked for counts as on time.
    const auto beforeBusy = wait.Margin();
    for (int i = 0; i < 50; ++i)
        wait.NoteWake(t, t + milliseconds(2));
    // Exact equality: the 2 ms wake-ups are left out altogether and not merely given little
    // weight. Even 50 of them in a row change nothing.
    EXPECT_EQ(wait.Margin(), beforeBusy);
    // The time asked for is the first argument, so this wake-up lies 1 ms before it. It is treated
    // like a prompt one and lowers the margin a little.
    wait.NoteWake(t + milliseconds(1), t);
    EXPECT_LT(wait.Margin(), beforeBusy);
}

TEST(PreciseWait, NeverReturnsBeforeTheDeadline)
{
    using std::chrono::microseconds;
    // One object serves the whole loop, so the margin learned from earlier waits carries over to
    // later ones, as it would in a long-lived connection.
    CPreciseWait wait;
    std::vector<int> early;
    // Deadlines past, now, inside the margin and beyond it.
    for (const int offsetUs : {-1000, 0, 5, 50, 150, 400, 1000, 3000}) {
        // The positive offsets add up to 4605 microseconds, so 20 rounds of each wait for about 92
        // ms in total. Repeating them gives the margin a chance to change between waits of the
        // same length.
        for (int i = 0; i < 20; ++i) {
            const auto deadline = Clock::now() + microseconds(offsetUs);
            wait.Until(deadline);
            // The clock is read after Until has returned. Being late is allowed here; just an
            // early return counts as an error.
            if (Clock::now() < deadline)
                early.push_back(offsetUs);
        }
    }
    EXPECT_TRUE(early.empty()) << early.size() << " early, the first at " << early.front() << " us";
}

// ---- Interfaces and the environment's platform -----------------------------

TEST(SimPlatform, ListsEachKindOfInterfaceAsConfigured)
{
    // The order of the calls below fixes the indices: 0 is denied, 1 is hidden, 2 has a failing
    // enumeration, 3 has no readable path and 4 has no capabilities.
    CSimPlatform platform;
    platform.AddInterface({.path = "denied", .attributes = {kSimVendorId, 1}, .openError = OpenError::AccessDenied});
    platform.AddInterface({.path = "hidden", .attributes = {kSimVendorId, 1}, .openError = OpenError::Other,
                           .peekKnown = false});
    // No path is given here, so the platform names the interface after its place, "sim:2", as
    // checked further down.
    platform.AddInterface({.attributes = {kOtherVendor, 0xC077}, .caps = {8, 0}, .enumerationFails = true});
    platform.AddInterface({.pathFails = true});
    platform.AddInterface({.path = "nocaps", .attributes = {kSimVendorId, 2}, .capsFail = true});
    auto enumeration = platform.Enumerate();
    std::string path;
    OpenError error = OpenError::None;

    EXPECT_EQ(enumeration->InterfaceAt(0), EnumStatus::Ok);
    // The IDs can be read from the enumeration even though opening is denied. The search needs
    // this to tell a controller it may not open from some other device.
    EXPECT_EQ(enumeration->PeekAttributes(0)->productId, 1);
    EXPECT_EQ(platform.Open("denied", error), nullptr);
    EXPECT_EQ(error, OpenError::AccessDenied);
    // With peekKnown off there is no value at all, which is different from IDs that are known but
    // do not match.
    EXPECT_FALSE(enumeration->PeekAttributes(1));
    EXPECT_EQ(platform.Open("hidden", error), nullptr);
    EXPECT_EQ(error, OpenError::Other);
    EXPECT_EQ(enumeration->InterfaceAt(2), EnumStatus::OtherError);
    // The enumeration's error at index 2 does not spoil the path: it can still be read, and the
    // interface can be opened through it.
    EXPECT_TRUE(enumeration->GetPath(2, path));
    EXPECT_EQ(path, "sim:2");
    EXPECT_FALSE(enumeration->GetPath(3, path));
    // Five interfaces take the indices 0 to 4, so 5 is the first one past the end. The errors at 2
    // and 3 do not shorten the list.
    EXPECT_EQ(enumeration->InterfaceAt(5), EnumStatus::NoMoreItems);

    auto other = platform.Open("sim:2", error);
    ASSERT_NE(other, nullptr);
    HidCaps caps;
    ASSERT_TRUE(other->GetCaps(caps));
    EXPECT_EQ(caps.inputReportByteLength, 8);
    // An interface without a boot loader behind it takes the write but sends no reply, so the read
    // waits out its whole time-out.
    EXPECT_EQ(other->Write(BuildCommandReport(BootCommand::Start), 10), WaitResult::Completed);
    HidReport reply{};
    const auto start = Clock::now();
    EXPECT_EQ(other->Read(reply, 40), WaitResult::TimedOut);
    EXPECT_GE(Since(start), milliseconds(40));

    auto nocaps = platform.Open("nocaps", error);
    ASSERT_NE(nocaps, nullptr);
    HidAttributes attributes;
    EXPECT_TRUE(nocaps->GetAttributes(attributes));
    // Attributes and capabilities fail independently: this interface opens and tells its IDs, and
    // just the capabilities are refused.
    EXPECT_FALSE(nocaps->GetCaps(caps));
    // Attempts are recorded in order and include those that failed. Index 3 is missing because the
    // test had no path with which to open it.
    EXPECT_EQ(platform.OpenAttempts(), (std::vector<std::string>{"denied", "hidden", "sim:2", "nocaps"}));
}

TEST(SimPlatform, ForgetsControllersThatLeftTheBusAndKeepsTheOthers)
{
    CSimPlatform platform;
    // Held weakly, so that the platform is the only owner and expired() tells whether it let go. A
    // shared_ptr kept here would hold the device alive and make the check useless.
    std::weak_ptr<CSimDevice> gone = platform.AddController(0, Flash());
    const auto present = platform.AddController(1, Flash());
    // The pointer from lock() lasts until the end of this statement, so it no longer counts as an
    // owner when ForgetVanished runs.
    gone.lock()->Unplug();
    platform.ForgetVanished();
    EXPECT_TRUE(gone.expired()) << "the platform still holds a controller that left";
    EXPECT_EQ(platform.Controllers(), std::vector<std::shared_ptr<CSimDevice>>{present});

    // A newcomer never takes the name of one that was forgotten.
    platform.AddController(0, Flash());
    auto enumeration = platform.Enumerate();
    std::vector<std::string> paths(2);
    ASSERT_TRUE(enumeration->GetPath(0, paths[0]));
    ASSERT_TRUE(enumeration->GetPath(1, paths[1]));
    // The newcomer is "sim:2" and not "sim:0", though that name is free again. Indices close up
    // while names do not: index 0 now belongs to "sim:1".
    EXPECT_EQ(paths, (std::vector<std::string>{"sim:1", "sim:2"}));
}

TEST(SimPlatform, EnvironmentPlatformHoldsOneShippedControllerOneReleaseBehind)
{
    struct Case {
        const char* script;
        int variant;
    };
    for (const Case& c : {Case{"", 0}, Case{"# demo\ndelay 1\n", 0}, Case{"variant 1\nerase refuse", 1}}) {
        // Filled beforehand, so the comparison with an empty string shows that success clears an
        // old message.
        std::string error = "stale";
        const auto platform = MakeSimPlatform(c.script, &error);
        ASSERT_NE(platform, nullptr) << error;
        EXPECT_EQ(error, "");
        const auto controllers = platform->Controllers();
        ASSERT_EQ(controllers.size(), 1U);
        EXPECT_EQ(controllers[0]->Variant(), c.variant);
        // Read from the enumeration without opening the device, so the IDs a search would see are
        // the ones being checked.
        const auto ids = platform->Enumerate()->PeekAttributes(0);
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->vendorId, kSimVendorId);
        EXPECT_EQ(ids->productId, kSimProductId[c.variant]);
        // A comparison of the whole flash, not just of the version bytes, with the older image for
        // the same variant.
        EXPECT_EQ(controllers[0]->Flash(), *OlderShippedFlash(c.variant));
        EXPECT_EQ(platform->Enumerate()->InterfaceAt(1), EnumStatus::NoMoreItems);
    }

    std::string error;
    EXPECT_EQ(MakeSimulatedHidPlatform("variant 1\nerase refuse x", &error), nullptr);
    EXPECT_EQ(error, "line 2: count 'x' is not x1 or more");
    // The error pointer is optional: with nullptr a bad script still gives a null platform and the
    // message is dropped.
    EXPECT_EQ(MakeSimulatedHidPlatform("bogus", nullptr), nullptr);
    EXPECT_NE(MakeSimulatedHidPlatform("", nullptr), nullptr);
}

// ---- CHIDDevice over simulated interfaces ----------------------------------

struct SearchCase {
    // Also becomes part of the test's name, where GoogleTest accepts letters, digits and
    // underscores but no spaces.
    const char* name;
    // Adds the interfaces to an empty platform. The order of the calls is the order in which the
    // search meets them.
    std::function<void(CSimPlatform&)> build;
    std::uint16_t productId;
    // Counts controllers alone, not plain interfaces. In FirstOfTwoControllersWins the one opened
    // is the second interface listed but controller 0.
    int opened; // index into the platform's controllers, -1: none
    std::string accessDeniedPath;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const SearchCase& searchCase, std::ostream* out)
{
    *out << searchCase.name;
}

// Holds no state of its own; each case builds its platform inside the test, so cases can't affect
// each other.
class SimSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(SimSearch, OpensTheControllerTheRulesPick)
{
    const SearchCase& c = GetParam();
    auto platform = std::make_shared<CSimPlatform>();
    c.build(*platform);
    CHIDDevice device(platform);
    EXPECT_EQ(device.Open(kSimVendorId, c.productId, 250), c.opened >= 0);
    // The time-out is kept whether or not a device was found, so this holds for the cases that
    // expect no match too.
    EXPECT_EQ(device.Timeout(), 250U);
    EXPECT_EQ(device.AccessDeniedPath(), c.accessDeniedPath);

    // The controller that answers the start code is the one that was opened;
    // with none open the write fails at once and no controller sees it.
    ASSERT_EQ(device.WriteReport(BuildCommandReport(BootCommand::Start)), c.opened >= 0);
    HidReport reply{};
    // The result is not checked here. Where no device is open there is nothing to read, and the
    // reply is looked at below just for cases with a device.
    device.ReadReport(reply);
    const auto controllers = platform->Controllers();
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        // Every controller is checked, not just the expected one, so a search that wrote to a
        // second controller on its way would fail here.
        EXPECT_EQ(controllers[i]->Counters().reportsSeen, static_cast<int>(i) == c.opened ? 1U : 0U) << i;
    }
    if (c.opened >= 0) {
        EXPECT_EQ(device.InputReportLength(), kSimReportLength);
        EXPECT_EQ(ClassifyReply(BootCommand::Start, reply), ReplyStatus::Accepted);
    }
}

// A shorter form for the table below. The returned pointer is dropped, as the platform keeps the
// controller alive itself.
void AddController(CSimPlatform& platform, int variant = 0)
{
    platform.AddController(variant, Flash());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimSearch,
    testing::Values(
        SearchCase{"Nothing", [](CSimPlatform&) {}, 1, -1, ""},
        SearchCase{"FirstOfTwoControllersWins",
                   [](CSimPlatform& p) {
                       // Has the product ID that is searched for but another vendor, so a search
                       // that compared the product alone would stop here.
                       p.AddInterface({.attributes = {kOtherVendor, 1}});
                       AddController(p);
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"OtherVariantIsNotAMatch",
                   [](CSimPlatform& p) {
                       // The search is for product 1, which belongs to variant 0. The controller
                       // with variant 1 comes first and has to be passed over, so the match is at
                       // index 1.
                       AddController(p, 1);
                       AddController(p, 0);
                   },
                   1, 1, ""},
        SearchCase{"SecondVariantFoundByItsProduct",
                   [](CSimPlatform& p) {
                       AddController(p, 0);
                       AddController(p, 1);
                   },
                   2, 1, ""},
        SearchCase{"MatchWhoseCapsFailIsSkipped",
                   [](CSimPlatform& p) {
                       // The IDs match and the interface opens, but without capabilities the
                       // report lengths are unknown. The search has to let it go and move on to
                       // the next one.
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .capsFail = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"AttributesThatFailAreSkipped",
                   [](CSimPlatform& p) {
                       // The interface can be opened but does not tell its attributes, so it can't
                       // be confirmed as a match.
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .attributesFail = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"UnopenableIsSkipped",
                   [](CSimPlatform& p) {
                       // Fails with Other and not AccessDenied, so the expected denied path stays
                       // empty.
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .openError = OpenError::Other});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"DeniedMatchIsRememberedAndSkipped",
                   [](CSimPlatform& p) {
                       // Two interfaces are denied, and the one with the other vendor comes first.
                       // The expected path is /dev/hidraw3, so a refusal is remembered for a
                       // matching device only and not for a stranger's.
                       p.AddInterface({.path = "/dev/hidraw9", .attributes = {kOtherVendor, 1},
                                       .openError = OpenError::AccessDenied});
                       p.AddInterface({.path = "/dev/hidraw3", .attributes = {kSimVendorId, 1},
                                       .openError = OpenError::AccessDenied});
                       AddController(p);
                   },
                   1, 0, "/dev/hidraw3"},
        SearchCase{"EnumerationErrorIsSkipped",
                   [](CSimPlatform& p) {
                       // An error at one index is not the end of the list, and the controller
                       // behind it must still be found.
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .enumerationFails = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"FailedPathEndsTheSearch",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kOtherVendor, 1}});
                       // Unlike an enumeration error, a path that can't be read ends the search.
                       // The controller added after it would match but is never tried, hence -1.
                       p.AddInterface({.pathFails = true});
                       AddController(p);
                   },
                   1, -1, ""},
        SearchCase{"VanishedControllerIsNotListed",
                   [](CSimPlatform& p) {
                       // Controllers() still holds the unplugged one at index 0, since nothing
                       // here calls ForgetVanished. The one that is opened therefore has index 1.
                       p.AddController(0, Flash())->Unplug();
                       AddController(p);
                   },
                   1, 1, ""}),
    [](const testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

// The whole update as the updater's worker runs it, on a thread of its own,
// while the test thread watches the counters.
TEST(SimPlatformUpdate, ShippedImageThroughCHIDDeviceOnAWorkerThread)
{
    // An empty script gives one controller of variant 0 without faults, so each report should be
    // accepted.
    const auto platform = MakeSimPlatform("", nullptr);
    ASSERT_NE(platform, nullptr);
    const auto* entry = CResourceStore::Embedded().Find(kResourceTypeBin, kResourceBinVariant0);
    ASSERT_TRUE(entry && entry->bytes);
    const std::span<const std::uint8_t> image = *entry->bytes;

    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kSimVendorId, kSimProductId[0], 1000));
    std::atomic<bool> done{false};
    // Both this list and the version below are written by the worker and read after join, so they
    // need no lock. The done flag is shared while the thread runs and is atomic for that reason.
    std::vector<ReplyStatus> statuses;
    HidReport version{};
    std::thread worker([&] {
        HidReport reply{};
        // A failed write or read is recorded as Unknown and the update goes on. The list then
        // still has one entry for each report, and the count of accepted replies falls short.
        auto exchange = [&](const HidReport& report, BootCommand command) {
            if (device.WriteReport(report) && device.ReadReport(reply)) {
                statuses.push_back(ClassifyReply(command, reply));
            } else {
                statuses.push_back(ReplyStatus::Unknown);
            }
        };
        exchange(BuildCommandReport(BootCommand::Erase), BootCommand::Erase);
        std::uint16_t block = 0;
        // Each data report carries 16 bytes, and first<16>() requires that many to be left, so the
        // image's length must be a multiple of 16. The 8192 blocks expected below make 131072
        // bytes.
        for (std::uint32_t offset = 0; offset < image.size(); offset += 16) {
            exchange(BuildDataReport(offset, block, image.subspan(offset).first<16>()), BootCommand::Data);
            block = NextBlockNumber(block, 64);
        }
        exchange(BuildCommandReport(BootCommand::GetVersion), BootCommand::GetVersion);
        // Copied at once, because the next exchange overwrites the shared reply buffer.
        version = reply;
        exchange(BuildCommandReport(BootCommand::End), BootCommand::End);
        done = true;
    });
    const auto controller = platform->Controllers()[0];
    std::uint64_t seen = 0;
    while (!done) {
        // Read while the worker is writing reports. The count may stand still between two looks
        // but must not go back.
        const std::uint64_t now = controller->Counters().reportsSeen;
        EXPECT_GE(now, seen);
        seen = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
    worker.join();

    // 8192 data reports plus the erase, the version query and the end. One refused or lost reply
    // makes the sum too small.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ReplyStatus::Accepted), 8192 + 3);
    // The query comes after the data, so the version is that of the new image: 01 26 in place of
    // an older one.
    EXPECT_EQ(Head(version, 6), (Bytes{0, 0x55, 0x49, 0xF4, 0x01, 0x26}));
    const Bytes flash = controller->Flash();
    // The form with four iterators compares lengths as well, so a flash with extra or missing
    // bytes fails too.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), flash.end()));
}

} // namespace
} // namespace qx17

// ---- Controllers that come and go, and the bus watch ------------------------

namespace qx17 {
namespace {

std::vector<std::string> ListedPaths(IHidPlatform& platform)
{
    std::string error;
    const auto interfaces = platform.ListInterfaces(error);
    EXPECT_TRUE(interfaces.has_value()) << error;
    std::vector<std::string> paths;
    // If listing fails, the check above has marked the test as failed and value_or supplies an
    // empty list, so the loop does not read an empty optional.
    for (const HidInterfaceInfo& interface : interfaces.value_or(std::vector<HidInterfaceInfo>{}))
        paths.push_back(interface.path);
    return paths;
}

TEST(SimBus, ASeriesArrivesLeavesWhenIdleAndTheWatchSeesEachChange)
{
    const auto platform = MakeSimPlatform("arrive 150\nunits 2\nleave 100\nnext 120\n", nullptr);
    ASSERT_NE(platform, nullptr);
    std::string error;
    const auto watch = platform->WatchBus(error);
    ASSERT_NE(watch, nullptr) << error;
    EXPECT_TRUE(ListedPaths(*platform).empty());

    // The first arrives at its time, not before, and is listed with its port and serial.
    const auto start = Clock::now();
    // Ends well before the 150 ms at which the first controller is due, so a change reported here
    // would be an early arrival.
    EXPECT_EQ(watch->Wait(milliseconds(50)), BusWait::TimedOut);
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    EXPECT_GE(Since(start), milliseconds(150));
    const auto interfaces = platform->ListInterfaces(error).value();
    ASSERT_EQ(interfaces.size(), 1U);
    EXPECT_EQ(interfaces[0].attributes.vendorId, kSimVendorId);
    EXPECT_EQ(interfaces[0].portPath, "sim-1");
    EXPECT_EQ(interfaces[0].serialNumber, "SIM0001");

    // A controller that nobody writes to stays; one written to leaves once idle.
    EXPECT_EQ(watch->Wait(milliseconds(200)), BusWait::TimedOut);
    auto connection = OpenFirst(*platform);
    HidReport startCode = BuildCommandReport(BootCommand::Start);
    // Taken before the write, so the measured time can't be shorter than the idle time that
    // follows it.
    const auto written = Clock::now();
    EXPECT_EQ(connection->Write(startCode, 1000), WaitResult::Completed);
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    EXPECT_GE(Since(written), milliseconds(100));
    EXPECT_TRUE(ListedPaths(*platform).empty());
    // The connection outlives its controller. It remains usable as an object and reports the loss
    // instead of waiting for 1000 ms.
    EXPECT_EQ(connection->Write(startCode, 1000), WaitResult::Disconnected);

    // The second comes `next` after the first left, at the same port, with the next serial.
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    const auto second = platform->ListInterfaces(error).value();
    ASSERT_EQ(second.size(), 1U);
    // Port and serial number answer different questions: the same port means the same socket,
    // while a new path and serial mean another device. Code that follows a series can't rely on
    // the path.
    EXPECT_NE(second[0].path, interfaces[0].path);
    EXPECT_EQ(second[0].portPath, "sim-1");
    EXPECT_EQ(second[0].serialNumber, "SIM0002");
    EXPECT_EQ(platform->SeriesArrivals(), 2U);
    // And nothing comes after the last.
    EXPECT_EQ(watch->Wait(milliseconds(300)), BusWait::TimedOut);
}

TEST(SimBus, UnitsTogetherAreThereAtOnceEachInItsOwnSocketAndLeaveOnTheirOwn)
{
    // Lines before "unit 2" hold for the whole series and those after it for the second controller
    // alone. So the transfer time is found on all three below, and the vanish on one.
    const auto platform = MakeSimPlatform("units 3 together\ntransfer 1\nunit 2\nany vanish\n", nullptr);
    ASSERT_NE(platform, nullptr);
    std::string error;
    const auto interfaces = platform->ListInterfaces(error).value();
    ASSERT_EQ(interfaces.size(), 3U);
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        // Ports and serials count from 1 while the list counts from 0: index 0 is "sim-1" with
        // SIM0001.
        EXPECT_EQ(interfaces[i].portPath, "sim-" + std::to_string(i + 1));
        EXPECT_EQ(interfaces[i].serialNumber, "SIM000" + std::to_string(i + 1));
    }
    const auto controllers = platform->Controllers();
    ASSERT_EQ(controllers.size(), 3U);
    for (const auto& controller : controllers)
        EXPECT_EQ(controller->TransferTime(), std::chrono::microseconds(1000));

    // The second's fault is its own: it leaves, the others stay.
    OpenError openError = OpenError::None;
    auto second = platform->Open(interfaces[1].path, openError);
    ASSERT_NE(second, nullptr);
    // The fault is set off by the first report, whatever its command, so opening alone did not
    // make the controller leave.
    EXPECT_EQ(second->Write(BuildCommandReport(BootCommand::Start), 1000), WaitResult::Disconnected);
    auto first = platform->Open(interfaces[0].path, openError);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Write(BuildCommandReport(BootCommand::Start), 1000), WaitResult::Completed);
    const auto left = platform->ListInterfaces(error).value();
    ASSERT_EQ(left.size(), 2U);
    // The ones that stay keep their serials and their order; SIM0003 moves up to index 1 without
    // being renamed.
    EXPECT_EQ(left[0].serialNumber, "SIM0001");
    EXPECT_EQ(left[1].serialNumber, "SIM0003");
    // Counts the controllers that came, not those still present: three, although one has left.
    EXPECT_EQ(platform->SeriesArrivals(), 3U);
}

TEST(SimBus, CancelEndsAWaitFromAnotherThreadAndAVanishWakesIt)
{
    CSimPlatform platform;
    const auto controller = platform.AddController(0, Flash());
    std::string error;
    const auto watch = platform.WatchBus(error);
    ASSERT_NE(watch, nullptr);

    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(50));
        watch->Cancel();
    });
    // With nullopt there is no time limit, so this wait would go on for good if Cancel failed to
    // reach it from the other thread.
    EXPECT_EQ(watch->Wait(std::nullopt), BusWait::Cancelled);
    canceller.join();

    std::thread unplugger([&] {
        std::this_thread::sleep_for(milliseconds(50));
        controller->Unplug();
    });
    // The same watch is used again after Cancel. The earlier cancel must not linger, or this wait
    // would return Cancelled instead of noticing the unplug.
    EXPECT_EQ(watch->Wait(milliseconds(5000)), BusWait::Changed);
    unplugger.join();
    EXPECT_TRUE(ListedPaths(platform).empty());
}

// A platform that keeps the port's defaults.
class CBarePlatform final : public IHidPlatform {
public:
    // Null stands for having no enumeration at all, which is not the same as an enumeration that
    // is empty.
    std::unique_ptr<IHidEnumeration> Enumerate() override { return nullptr; }
    std::unique_ptr<IHidConnection> Open(const std::string&, OpenError& error) override
    {
        error = OpenError::Other;
        return nullptr;
    }
};

TEST(HidPlatformPort, ListingAndWatchingAreOptional)
{
    CBarePlatform platform;
    std::string error;
    EXPECT_FALSE(platform.ListInterfaces(error).has_value());
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);
    // Cleared so that the next check shows WatchBus setting the message itself, not the text left
    // by the listing.
    error.clear();
    EXPECT_EQ(platform.WatchBus(error), nullptr);
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);

    // A selection over a platform that can't list finds nothing, rather
    // than whatever comes first.
    const auto selected = MakeSelectedHidPlatform(std::make_shared<CBarePlatform>(), "/dev/hidraw0");
    // The null enumeration of the platform underneath comes through the selection as null, so
    // callers have to check for it here as well.
    EXPECT_EQ(selected->Enumerate(), nullptr);
}

// --device: only the interface named (by path or port) is searched, in the
// platform's order, and the link's own checks still apply.
TEST(SelectedPlatform, KeepsOnlyTheNamedInterfaceInTheLinksOrder)
{
    auto platform = std::make_shared<CSimPlatform>();
    SimInterface keyboard;
    keyboard.attributes = {kOtherVendor, 0x0001};
    keyboard.portPath = "sim-9";
    keyboard.serialNumber = "A7-KBD";
    // Added first, so it takes the path "sim:0" and the controllers get "sim:1" and "sim:2". It
    // keeps the port "sim-9" and its own serial, which lets a selection pick it by either.
    platform->AddInterface(keyboard);
    const auto first = platform->AddController(0, Flash());
    const auto second = platform->AddController(1, Flash());
    ASSERT_EQ(ListedPaths(*platform), (std::vector<std::string>{"sim:0", "sim:1", "sim:2"}));

    struct Case {
        std::string selection;
        std::vector<std::string> paths;
    };
    // The controllers' serial numbers are SIM0001 and SIM0002.
    for (const Case& c : {Case{"sim:2", {"sim:2"}}, Case{"sim-2", {"sim:2"}}, Case{"sim-1", {"sim:1"}},
                          Case{"sim:7", {}}, Case{"sim", {}}, Case{"serial:SIM0002", {"sim:2"}},
                          Case{"serial:SIM000*", {"sim:1", "sim:2"}}, Case{"serial:A7*", {"sim:0"}},
                          Case{"serial:SIM000", {}}, Case{"serial:*", {"sim:0", "sim:1", "sim:2"}},
                          Case{"serial:", {}}, Case{"SIM0002", {}}}) {
        // A bare selection has to equal a path or a port in full, so "sim" and "SIM0002" match
        // nothing. After "serial:" the text is compared with the serial number, and a star at the
        // end allows any remainder: "SIM000*" takes both controllers, "SIM000" none.
        const auto selected = MakeSelectedHidPlatform(platform, c.selection);
        EXPECT_EQ(ListedPaths(*selected), c.paths) << c.selection;
        // The selection has two ways in, the list and the enumeration. Both are compared with the
        // same expectation, because the link's search goes through the enumeration and a user sees
        // the list.
        auto enumeration = selected->Enumerate();
        ASSERT_NE(enumeration, nullptr);
        std::vector<std::string> enumerated;
        for (std::size_t i = 0; enumeration->InterfaceAt(i) != EnumStatus::NoMoreItems; ++i) {
            std::string path;
            // The selection renumbers what it keeps, so the indices run from 0 without gaps. For
            // "sim:2" the single entry is at index 0, though it is at index 2 on the platform.
            ASSERT_TRUE(enumeration->GetPath(i, path));
            enumerated.push_back(path);
        }
        EXPECT_EQ(enumerated, c.paths) << c.selection;
    }

    // Through a selection of the second controller (variant 1), a search for
    // variant 0 finds nothing, though the first controller is variant 0.
    CHIDDevice link(MakeSelectedHidPlatform(platform, "sim-2"));
    EXPECT_FALSE(link.Open(kSimVendorId, kSimProductId[0], 100));
    // The same link can try again after a search that found nothing, here with the product ID of
    // variant 1.
    EXPECT_TRUE(link.Open(kSimVendorId, kSimProductId[1], 100));
    EXPECT_EQ(link.Path(), "sim:2");
    // Neither the failed search nor the open made a controller leave the bus.
    EXPECT_FALSE(first->Vanished());
    EXPECT_FALSE(second->Vanished());
}

} // namespace
} // namespace qx17
