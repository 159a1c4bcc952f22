// The window-thread loop: calls from other threads run on the owner, in
// order, and a caller that waits is never left waiting for a loop that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/dialog/window_thread.h"

namespace qx17::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowThreadTest, InvokedCallsRunOnTheOwnerInTheOrderTheyWereMade)
{
    CWindowThread loop;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<int> order; // touched on the owner thread only
    std::atomic<bool> allOnOwner{true};
    std::atomic<bool> done{false};

    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            EXPECT_TRUE(loop.Invoke([&, i] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                order.push_back(i);
            }));
            // Invoke returns only after the call ran.
        }
        done = true;
    });
    loop.RunUntil([&] { return done.load(); });
    worker.join();

    ASSERT_EQ(order.size(), 1000U);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnOwner);
}

TEST(WindowThreadTest, InvokeOnTheOwnerRunsAtOnceAndPostedCallsWaitForTheLoop)
{
    CWindowThread loop;
    int value = 0;
    EXPECT_TRUE(loop.Invoke([&] { value = 1; }));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(loop.Post([&] { value = 2; }));
    EXPECT_EQ(value, 1);
    loop.ProcessPending();
    EXPECT_EQ(value, 2);
}

TEST(WindowThreadTest, AnExceptionReachesTheCallerOfInvoke)
{
    CWindowThread loop;
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            loop.Invoke([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    loop.RunUntil([&] { return caught.load(); }, 5ms);
    worker.join();
    EXPECT_TRUE(caught);
}

TEST(WindowThreadTest, ShutdownReleasesAWaitingCallerWithoutRunningItsCall)
{
    CWindowThread loop;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = loop.Invoke([&] { ran = true; }) ? 1 : 0; });
    // Wait until the call is queued, without running the loop.
    while (!loop.IsShutDown() && result == -1) {
        std::this_thread::sleep_for(1ms);
        if (result == -1) {
            loop.Shutdown();
        }
    }
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(loop.Post([] {}));
    EXPECT_FALSE(loop.RunUntil([] { return false; }));
}

TEST(WindowThreadTest, TimersFireOnTheOwnerUntilKilledAndMayKillThemselves)
{
    CWindowThread loop;
    int fired = 0;
    loop.SetTimer(0, 5ms, [&] {
        if (++fired == 3)
            loop.KillTimer(0);
    });
    const auto start = std::chrono::steady_clock::now();
    loop.RunUntil([&] { return !loop.HasTimer(0); });
    EXPECT_EQ(fired, 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms) << "three periods, not fewer";
}

TEST(WindowThreadTest, ALoopRunInsideACallKeepsTimersAndCallsGoing)
{
    // A modal box: a call that runs the loop itself until it is dismissed.
    CWindowThread loop;
    int ticks = 0;
    loop.SetTimer(1, 2ms, [&] { ++ticks; });
    std::atomic<bool> boxClosed{false};
    bool nestedCallRan = false;
    loop.Post([&] {
        loop.RunUntil([&] { return ticks >= 3 && nestedCallRan; });
        boxClosed = true;
    });
    loop.Post([&] { nestedCallRan = true; });
    loop.RunUntil([&] { return boxClosed.load(); });
    EXPECT_TRUE(nestedCallRan);
    EXPECT_GE(ticks, 3);
}

} // namespace
} // namespace qx17::test
