// Controllers that come and go (a series), and the bus watch that sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/script_platform.h"
#include "sim/sim_connection.h"
#include "sim/sim_platform.h"
#include "sim/sim_series.h"
#include "protocol/boot_report.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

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
    EXPECT_EQ(watch->Wait(milliseconds(50)), BusWait::TimedOut);
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    EXPECT_GE(Since(start), milliseconds(150));
    const auto interfaces = platform->Enumerate(error).value().Interfaces();
    ASSERT_EQ(interfaces.size(), 1U);
    EXPECT_EQ(interfaces[0].attributes.value().vendorId, kSimVendorId);
    EXPECT_EQ(interfaces[0].portPath, "sim-1");
    EXPECT_EQ(interfaces[0].serialNumber, "SIM0001");

    // A controller that nobody writes to stays; one written to leaves once idle.
    EXPECT_EQ(watch->Wait(milliseconds(200)), BusWait::TimedOut);
    auto connection = OpenFirst(*platform);
    HidReport startCode = BuildCommandReport(BootCommand::Start);
    const auto written = Clock::now();
    EXPECT_EQ(connection->Write(startCode, 1000), TransferEnd::Completed);
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    EXPECT_GE(Since(written), milliseconds(100));
    EXPECT_TRUE(ListedPaths(*platform).empty());
    EXPECT_EQ(connection->Write(startCode, 1000), TransferEnd::Disconnected);

    // The second comes `next` after the first left, at the same port, with the next serial.
    EXPECT_EQ(watch->Wait(milliseconds(2000)), BusWait::Changed);
    const auto second = platform->Enumerate(error).value().Interfaces();
    ASSERT_EQ(second.size(), 1U);
    EXPECT_NE(second[0].path, interfaces[0].path);
    EXPECT_EQ(second[0].portPath, "sim-1");
    EXPECT_EQ(second[0].serialNumber, "SIM0002");
    EXPECT_EQ(platform->SeriesArrivals(), 2U);
    // And nothing comes after the last.
    EXPECT_EQ(watch->Wait(milliseconds(300)), BusWait::TimedOut);
}

TEST(SimBus, UnitsTogetherAreThereAtOnceEachInItsOwnSocketAndLeaveOnTheirOwn)
{
    const auto platform = MakeSimPlatform("units 3 together\ntransfer 1\nunit 2\nany vanish\n", nullptr);
    ASSERT_NE(platform, nullptr);
    std::string error;
    const auto interfaces = platform->Enumerate(error).value().Interfaces();
    ASSERT_EQ(interfaces.size(), 3U);
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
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
    EXPECT_EQ(second->Write(BuildCommandReport(BootCommand::Start), 1000), TransferEnd::Disconnected);
    auto first = platform->Open(interfaces[0].path, openError);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Write(BuildCommandReport(BootCommand::Start), 1000), TransferEnd::Completed);
    const auto left = platform->Enumerate(error).value().Interfaces();
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[0].serialNumber, "SIM0001");
    EXPECT_EQ(left[1].serialNumber, "SIM0003");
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
    EXPECT_EQ(watch->Wait(std::nullopt), BusWait::Cancelled);
    canceller.join();

    std::thread unplugger([&] {
        std::this_thread::sleep_for(milliseconds(50));
        controller->Unplug();
    });
    EXPECT_EQ(watch->Wait(milliseconds(5000)), BusWait::Changed);
    unplugger.join();
    EXPECT_TRUE(ListedPaths(platform).empty());
}

// A platform that keeps the port's defaults.

// ---- The series on its own, at the times it is given ------------------------

// What the series handed out, in order.
struct SeriesLog {
    std::vector<std::shared_ptr<CSimDevice>> left;
    std::vector<SimInterface> arrived;

    std::optional<Clock::time_point> Advance(CSimSeries& series, Clock::time_point now)
    {
        return series.Advance(
            now, [this](const std::shared_ptr<CSimDevice>& device) { left.push_back(device); },
            [this](SimInterface interface) { arrived.push_back(std::move(interface)); });
    }
};

ReplyStatus EraseThrough(const SimInterface& interface)
{
    auto connection = OpenSimInterface(interface);
    if (connection->Write(BuildCommandReport(BootCommand::Erase), 1000) != TransferEnd::Completed)
        return ReplyStatus::Unknown;
    HidReport reply{};
    if (connection->Read(reply, 1000) != TransferEnd::Completed)
        return ReplyStatus::Unknown;
    return ClassifyReply(BootCommand::Erase, reply);
}

TEST(SimSeries, EachUnitArrivesOnItsTimeWithItsOwnFaultsAndTheSeriesForesees)
{
    const auto start = Clock::now();
    CSimSeries series(Script("arrive 100\nunits 2\nleave 60000\nnext 50\nvariant 1\nunit 2\nerase refuse\n"),
                      Flash(), start);
    SeriesLog log;

    // Nobody before its time, which is foreseen.
    EXPECT_EQ(log.Advance(series, start), start + milliseconds(100));
    EXPECT_EQ(log.Advance(series, start + milliseconds(99)), start + milliseconds(100));
    EXPECT_TRUE(log.arrived.empty());

    // The first at its time, once, as the script's variant, holding the
    // series' flash; left alone, it is not due to leave.
    EXPECT_EQ(log.Advance(series, start + milliseconds(100)), std::nullopt);
    EXPECT_EQ(log.Advance(series, start + std::chrono::hours(1)), std::nullopt);
    ASSERT_EQ(log.arrived.size(), 1U);
    const SimInterface first = log.arrived[0];
    ASSERT_NE(first.controller, nullptr);
    EXPECT_EQ(first.attributes.vendorId, kSimVendorId);
    EXPECT_EQ(first.attributes.productId, kSimProductId[1]);
    EXPECT_EQ(first.controller->Variant(), 1);
    EXPECT_EQ(first.controller->Flash(), Flash());
    EXPECT_EQ(first.portPath, "sim-1");
    EXPECT_EQ(first.serialNumber, "SIM0001");
    EXPECT_EQ(series.Arrivals(), 1U);

    // Written to, it is due to leave once idle, and that is foreseen; the
    // second unit's fault is not the first's.
    EXPECT_EQ(EraseThrough(first), ReplyStatus::Accepted);
    const auto due = first.controller->DueToLeave();
    ASSERT_TRUE(due);
    EXPECT_EQ(log.Advance(series, Clock::now()), due);
    EXPECT_TRUE(log.left.empty());

    // Once it has left, the next comes `next` after it left, at the same port.
    first.controller->Unplug();
    const auto leftAt = first.controller->LeftAt().value();
    EXPECT_EQ(log.Advance(series, leftAt), leftAt + milliseconds(50));
    ASSERT_EQ(log.left.size(), 1U);
    EXPECT_EQ(log.left[0], first.controller);
    EXPECT_EQ(log.Advance(series, leftAt + milliseconds(50)), std::nullopt);
    ASSERT_EQ(log.arrived.size(), 2U);
    const SimInterface second = log.arrived[1];
    EXPECT_NE(second.controller, first.controller);
    EXPECT_EQ(second.portPath, "sim-1");
    EXPECT_EQ(second.serialNumber, "SIM0002");
    EXPECT_EQ(EraseThrough(second), ReplyStatus::Refused);

    // After the last unit has left, nothing more comes.
    second.controller->Unplug();
    EXPECT_EQ(log.Advance(series, leftAt + std::chrono::hours(1)), std::nullopt);
    EXPECT_EQ(log.left.size(), 2U);
    EXPECT_EQ(log.arrived.size(), 2U);
    EXPECT_EQ(series.Arrivals(), 2U);
}

} // namespace
} // namespace qx17
