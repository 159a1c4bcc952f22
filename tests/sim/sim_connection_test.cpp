// A connection to a simulated interface in real time: time-outs, late
// replies, stalls, a controller that leaves the bus, and transfer times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_platform.h"
#include "protocol/boot_report.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

// ---- One connection, one fault -------------------------------------------

TEST(SimPlatformTiming, SilentTimesOutAfterTheWholeTimeOutAndNotBefore)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("erase silent x2"));
    auto connection = OpenFirst(platform);
    for (const std::uint32_t timeout : {1U, 120U}) {
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), timeout), TransferEnd::Completed);
        HidReport reply{};
        const auto start = Clock::now();
        EXPECT_EQ(connection->Read(reply, timeout), TransferEnd::TimedOut);
        EXPECT_GE(Since(start), milliseconds(timeout));
        EXPECT_EQ(reply, HidReport{});
    }
    // The third erase is answered at once.
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), TransferEnd::Completed);
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));
}

// A stalled report never leaves: the write itself waits out its time-out, with
// or without a transfer time, no reply follows, and the erase is not done.
TEST(SimPlatformTiming, StalledWriteTimesOutAfterTheWholeTimeOutAndNotBefore)
{
    for (const auto transfer : {std::chrono::microseconds(0), std::chrono::microseconds(2000)}) {
        CSimPlatform platform;
        auto device = platform.AddController(0, Flash(), Script("erase stall x2"));
        device->SetTransferTime(transfer);
        auto connection = OpenFirst(platform);
        for (const std::uint32_t timeout : {5U, 120U}) {
            const auto start = Clock::now();
            EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), timeout), TransferEnd::TimedOut);
            EXPECT_GE(Since(start), milliseconds(timeout));
            HidReport reply{};
            EXPECT_EQ(connection->Read(reply, 10), TransferEnd::TimedOut);
        }
        EXPECT_EQ(device->Counters().reportsSeen, 0U);
        EXPECT_EQ(device->Flash(), Flash());

        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), TransferEnd::Completed);
        HidReport reply{};
        ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
        EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));
        EXPECT_EQ(device->Counters().erases, 1U);
    }
}

TEST(SimPlatformTiming, UnplugEndsAStalledWrite)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash(), Script("start stall"));
    auto connection = OpenFirst(platform);
    std::atomic<bool> writing{false};
    TransferEnd result = TransferEnd::Completed;
    std::thread writer([&] {
        writing = true;
        result = connection->Write(BuildCommandReport(BootCommand::Start), 60000);
    });
    while (!writing) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(milliseconds(20));
    device->Unplug();
    writer.join();
    EXPECT_EQ(result, TransferEnd::Disconnected);
}

TEST(SimPlatformTiming, ReplyComesAfterTheDelayAndLateAddsToIt)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("delay 30\nerase late 90"));
    auto connection = OpenFirst(platform);
    for (const int expectedMs : {120, 30}) {
        const auto start = Clock::now();
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), TransferEnd::Completed);
        HidReport reply{};
        EXPECT_EQ(connection->Read(reply, 5000), TransferEnd::Completed);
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
    platform.AddController(0, Flash(), Script("data#1 late 250"));
    auto connection = OpenFirst(platform);
    const auto payload = std::array<std::uint8_t, 16>{};
    HidReport reply{};
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), TransferEnd::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);

    const auto start = Clock::now();
    ASSERT_EQ(connection->Write(BuildDataReport(0, 0, payload), 100), TransferEnd::Completed);
    reply = {};
    EXPECT_EQ(connection->Read(reply, 60), TransferEnd::TimedOut);
    EXPECT_GE(Since(start), milliseconds(60));
    EXPECT_EQ(reply, HidReport{}); // nothing lands after the time-out either
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(reply, HidReport{});

    // The retry of the same report: the boot loader already took the first one,
    // so it refuses the repeat, but the read gets the earlier acceptance first.
    ASSERT_EQ(connection->Write(BuildDataReport(0, 0, payload), 100), TransferEnd::Completed);
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF2, 0x00}));
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xE2, 0x00}));
    EXPECT_EQ(connection->Read(reply, 20), TransferEnd::TimedOut);
    EXPECT_EQ(platform.Controllers()[0]->Counters().dataAccepted, 1U);
}

TEST(SimPlatformTiming, ShortReplyDeliversOnlyItsBytes)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("start short"));
    auto connection = OpenFirst(platform);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), TransferEnd::Completed);
    HidReport reply{};
    ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    HidReport expected{};
    expected[1] = 0x55;
    expected[2] = 0x49;
    EXPECT_EQ(reply, expected);
}

TEST(SimPlatformTiming, GarbageAndRefuseArriveAtOnce)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("any#1 garbage\nany#2 refuse"));
    auto connection = OpenFirst(platform);
    HidReport reply{};
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::End), 100), TransferEnd::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_NE(Head(reply, 3), (Bytes{0, 0x55, 0x49}));
    EXPECT_EQ(ClassifyReply(BootCommand::End, reply), ReplyStatus::Unknown);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::End), 100), TransferEnd::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(ClassifyReply(BootCommand::End, reply), ReplyStatus::Refused);
}

TEST(SimPlatformTiming, VanishDisconnectsEverythingAndLeavesTheBus)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash(), Script("erase vanish"));
    auto connection = OpenFirst(platform);
    HidReport reply{};
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), TransferEnd::Completed);
    ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);

    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 100), TransferEnd::Disconnected);
    EXPECT_EQ(connection->Read(reply, 100), TransferEnd::Disconnected);
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 100), TransferEnd::Disconnected);
    HidAttributes attributes;
    EXPECT_FALSE(connection->GetAttributes(attributes));
    EXPECT_TRUE(device->Vanished());
    EXPECT_EQ(device->Flash(), Flash()); // the erase never happened

    EXPECT_TRUE(ListedPaths(platform).empty());
    OpenError error = OpenError::None;
    EXPECT_EQ(platform.Open("sim:0", error), nullptr);
    EXPECT_EQ(error, OpenError::Other);
}

TEST(SimPlatformTiming, OnlyWholeReportsWithIdZeroAreWritten)
{
    CSimPlatform platform;
    auto device = platform.AddController(0, Flash());
    auto connection = OpenFirst(platform);
    HidReport report = BuildCommandReport(BootCommand::Erase);
    EXPECT_EQ(connection->Write(std::span(report).first(32), 100), TransferEnd::Failed);
    report[0] = 2;
    EXPECT_EQ(connection->Write(report, 100), TransferEnd::Failed);
    EXPECT_EQ(device->Counters().reportsSeen, 0U);
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 10), TransferEnd::TimedOut);
}

// Every open handle receives the replies sent while it is open, and only those:
// a reply on its way to a handle that was closed does not turn up on the next.
TEST(SimPlatformTiming, RepliesReachTheHandlesOpenAtTheTime)
{
    CSimPlatform platform;
    platform.AddController(0, Flash(), Script("delay 50"));
    auto first = OpenFirst(platform);
    auto second = OpenFirst(platform);
    ASSERT_EQ(first->Write(BuildCommandReport(BootCommand::End), 100), TransferEnd::Completed);
    HidReport reply{};
    EXPECT_EQ(second->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(Head(reply, 4), (Bytes{0, 0x55, 0x49, 0xF3}));
    EXPECT_EQ(first->Read(reply, 1000), TransferEnd::Completed);

    ASSERT_EQ(first->Write(BuildCommandReport(BootCommand::End), 100), TransferEnd::Completed);
    first.reset();
    second.reset();
    auto third = OpenFirst(platform);
    EXPECT_EQ(third->Read(reply, 150), TransferEnd::TimedOut);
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
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 1000), TransferEnd::Completed);
    EXPECT_GE(Since(start), milliseconds(40));
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 5), TransferEnd::TimedOut);
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_GE(Since(start), milliseconds(40 + 10 + 40));
    EXPECT_EQ(Head(reply, 5), (Bytes{0, 0x55, 0x49, 0xF1, 0x00}));

    const std::uint64_t seen = device->Counters().reportsSeen;
    const auto cancelled = Clock::now();
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 15), TransferEnd::TimedOut);
    EXPECT_GE(Since(cancelled), milliseconds(15));
    EXPECT_EQ(device->Counters().reportsSeen, seen);
    EXPECT_EQ(connection->Read(reply, 100), TransferEnd::TimedOut);

    // Back to zero: both ways are immediate again.
    device->SetTransferTime(milliseconds(0));
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), 1000), TransferEnd::Completed);
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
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
    std::vector<std::string> early;
    for (int i = 0; i < 200; ++i) {
        const auto began = Clock::now();
        ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 1000), TransferEnd::Completed);
        const auto written = Clock::now();
        ASSERT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
        const auto read = Clock::now();
        if (written < began + microseconds(1000))
            early.push_back("write " + std::to_string(i));
        if (read < began + microseconds(1000 + 1000 + 1000))
            early.push_back("reply " + std::to_string(i));
    }
    EXPECT_TRUE(early.empty()) << early.size() << " early, the first: " << early.front();
    EXPECT_EQ(device->Counters().reportsSeen, 200U);
}

} // namespace
} // namespace qx17
