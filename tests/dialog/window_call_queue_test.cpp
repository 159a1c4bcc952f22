// The window's call queue: one order for every kind of call, the newest
// position in place of one not yet shown, positions no more often than the
// interval unless a later call needs them, and no caller left waiting once the
// window has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dialog/window_call_queue.h"

namespace qx17::test {
namespace {

using namespace std::chrono_literals;

// What the window's thread did, in order: "3" a position, "a" a call.
using Trace = std::vector<std::string>;

// The steps of a case, all taken on the window's thread: "L<n>" posts position
// n as a latest-value call, "P<c>" posts call c, "D" drains.
struct OrderCase {
    const char* name;
    std::vector<std::string> steps;
    Trace expected;
    int wakes;
};

void PrintTo(const OrderCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class WindowCallQueueOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WindowCallQueueOrderTest, CallsRunInTheirOrderAndOnlyTheNewestQueuedPositionRuns)
{
    const OrderCase& c = GetParam();
    int wakes = 0;
    // No interval: coalescing alone, without the pacing. The slice is too long
    // to run out here, however slowly the machine runs the test, so each Drain
    // runs everything queued.
    CWindowCallQueue queue([&] { ++wakes; }, 0ms, 1h);
    Trace trace;
    for (const std::string& step : c.steps) {
        const std::string what = step.substr(1);
        if (step[0] == 'L') {
            EXPECT_TRUE(queue.PostLatest([&trace, what] { trace.push_back(what); }));
        } else if (step[0] == 'P') {
            EXPECT_TRUE(queue.Post([&trace, what] { trace.push_back(what); }));
        } else {
            EXPECT_FALSE(queue.Drain().has_value());
        }
    }
    EXPECT_EQ(trace, c.expected);
    EXPECT_EQ(wakes, c.wakes);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WindowCallQueueOrderTest,
    ::testing::Values(
        OrderCase{"newestPositionReplacesTheQueuedOne", {"L1", "L2", "L3", "D"}, {"3"}, 1},
        // A Drain that runs an entry with others behind it asks for one more
        // wake-up, for a loop that the entry may run (a modal box).
        OrderCase{"aCallBetweenKeepsBothPositions", {"L1", "Pa", "L2", "D"}, {"1", "a", "2"}, 2},
        OrderCase{"aCallAfterPositionsRunsAfterTheNewest", {"L1", "L2", "Pa", "L3", "L4", "D"}, {"2", "a", "4"}, 2},
        OrderCase{"postedCallsKeepTheirOrder", {"Pa", "Pb", "L1", "Pc", "D"}, {"a", "b", "1", "c"}, 2},
        OrderCase{"eachDrainAsksForOneWakeUp", {"L1", "D", "L2", "L3", "D", "Pa", "D"}, {"1", "3", "a"}, 3},
        OrderCase{"aDrainWithNothingQueuedRunsNothing", {"D", "D"}, {}, 0}),
    [](const ::testing::TestParamInfo<OrderCase>& tested) { return std::string(tested.param.name); });

TEST(WindowCallQueueTest, APositionIsHeldForTheIntervalUnlessACallFollowsIt)
{
    int wakes = 0;
    // Long enough that nothing becomes due, and no Drain gives way, while the
    // test runs.
    CWindowCallQueue queue([&] { ++wakes; }, 1h, 1h);
    Trace trace;
    auto position = [&](int pos) { return [&trace, pos] { trace.push_back(std::to_string(pos)); }; };

    // The first position ever shows at once.
    queue.PostLatest(position(1));
    EXPECT_FALSE(queue.Drain().has_value());
    EXPECT_EQ(trace, Trace{"1"});

    // The next one waits for the interval; Drain says until when.
    queue.PostLatest(position(2));
    const auto before = CWindowCallQueue::Clock::now();
    const auto due = queue.Drain();
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, before + 59min);
    EXPECT_EQ(trace, Trace{"1"});
    EXPECT_EQ(wakes, 2);

    // A newer one takes the held one's place without waking the window, which
    // already knows when to drain.
    queue.PostLatest(position(3));
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(queue.Drain(), due);
    EXPECT_EQ(trace, Trace{"1"});

    // A call behind it lets it run at once, before the call.
    queue.Post([&] { trace.push_back("line"); });
    EXPECT_EQ(wakes, 3);
    EXPECT_FALSE(queue.Drain().has_value());
    EXPECT_EQ(trace, (Trace{"1", "3", "line"}));
}

TEST(WindowCallQueueTest, APositionHeldByADrainInsideACallIsReportedByTheOuterDrain)
{
    // A modal box: a call that drains the queue itself while it is open.
    CWindowCallQueue queue([] {}, 1h, 1h);
    Trace trace;
    queue.PostLatest([&] { trace.push_back("0"); });
    queue.Drain();
    queue.Post([&] {
        queue.PostLatest([&] { trace.push_back("5"); });
        EXPECT_TRUE(queue.Drain().has_value()) << "held inside the box";
        trace.push_back("box closed");
    });
    EXPECT_TRUE(queue.Drain().has_value()) << "the held position must not be forgotten";
    EXPECT_EQ(trace, (Trace{"0", "box closed"}));
}

TEST(WindowCallQueueTest, ADrainGivesWayOnceItsSliceIsSpentAndAsksForTheNext)
{
    // A slice spent by the first call: the window's own events get their turn
    // between any two calls, and each Drain that leaves work behind has asked
    // for the next one.
    int wakes = 0;
    CWindowCallQueue queue([&] { ++wakes; }, 1h, 0ms);
    Trace trace;
    for (const char* call : {"a", "b", "c"})
        queue.Post([&trace, call] { trace.push_back(call); });
    EXPECT_EQ(wakes, 1);
    const Trace expected{"a", "b", "c"};
    for (std::size_t drains = 1; drains <= expected.size(); ++drains) {
        EXPECT_FALSE(queue.Drain().has_value());
        EXPECT_EQ(trace, Trace(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(drains)));
        EXPECT_EQ(wakes, drains < expected.size() ? static_cast<int>(drains) + 1 : static_cast<int>(drains));
    }
}

TEST(WindowCallQueueTest, AFirstPositionLeftBehindByALongCallIsDueNowNotLongAgo)
{
    // A call that outlasts the drain's time slice leaves the first position
    // ever posted for the next drain. It is due at once; a due time "long
    // ago" would overflow where the window subtracts the time now from it.
    CWindowCallQueue queue([] {}, 16ms);
    Trace trace;
    queue.Post([&] {
        std::this_thread::sleep_for(50ms);
        trace.push_back("long");
    });
    queue.PostLatest([&] { trace.push_back("1"); });
    const auto before = CWindowCallQueue::Clock::now();
    const auto due = queue.Drain();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, before);
    EXPECT_LE(*due, CWindowCallQueue::Clock::now());
    EXPECT_EQ(trace, Trace{"long"});
    EXPECT_FALSE(queue.Drain().has_value());
    EXPECT_EQ(trace, (Trace{"long", "1"}));
}

// A worker posts positions and now and then waits for a call, as the update
// worker does; the window's thread drains whenever it is woken.
TEST(WindowCallQueueTest, AWaitedCallRunsAfterTheNewestPositionPostedBeforeIt)
{
    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;
    CWindowCallQueue queue([&] {
        {
            const std::lock_guard lock(mutex);
            pending = true;
        }
        woken.notify_one();
    });
    constexpr int kPositions = 3000;
    constexpr int kEvery = 100;
    std::vector<int> shown;              // window's thread only
    std::vector<std::pair<int, int>> lines; // line i, and the position shown before it
    std::atomic<bool> done{false};

    std::thread worker([&] {
        for (int i = 0; i < kPositions; ++i) {
            queue.PostLatest([&shown, i] { shown.push_back(i); });
            if (i % kEvery == kEvery - 1) {
                EXPECT_TRUE(queue.Invoke([&, i] { lines.emplace_back(i, shown.empty() ? -1 : shown.back()); }));
            }
        }
        done = true;
        const std::lock_guard lock(mutex);
        woken.notify_one();
    });
    std::optional<CWindowCallQueue::Clock::time_point> due;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            const auto until = due.value_or(CWindowCallQueue::Clock::now() + 50ms);
            woken.wait_until(lock, until, [&] { return pending || done.load(); });
            pending = false;
        }
        due = queue.Drain();
        if (done && !due)
            break;
    }
    worker.join();

    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPositions / kEvery));
    for (const auto& [line, before] : lines)
        EXPECT_EQ(before, line) << "line " << line;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kPositions - 1) << "the last position is always shown";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_LT(shown.size(), static_cast<std::size_t>(kPositions)) << "positions were not coalesced";
}

TEST(WindowCallQueueTest, ShutdownReleasesAWaitingCallerAndRefusesEverythingAfter)
{
    std::atomic<int> wakes{0};
    CWindowCallQueue queue([&] { ++wakes; });
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = queue.Invoke([&] { ran = true; }) ? 1 : 0; });
    // The wake-up comes with the call queued, under the lock that the worker
    // gives up only to wait.
    while (wakes == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(queue.Post([&] { ran = true; }));
    queue.Shutdown();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(queue.Post([] {}));
    EXPECT_FALSE(queue.PostLatest([] {}));
    EXPECT_FALSE(queue.Drain().has_value());
    EXPECT_FALSE(ran) << "a dropped call ran";
}

} // namespace
} // namespace qx17::test
