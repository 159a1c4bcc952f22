// The waits that meet the simulated link's times to the microsecond.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/precise_wait.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

// The margin by which a wait stops sleeping before its deadline follows how
// late the kernel's wake-ups have been: up quickly, down slowly, and not at all
// for a wake-up delayed by something other than the timer.
TEST(PreciseWait, MarginFollowsTheLatenessOfWakeUps)
{
    using std::chrono::microseconds;
    CPreciseWait wait;
    const auto t = Clock::now();
    const auto initial = wait.Margin();
    EXPECT_GT(initial, microseconds(0));

    for (int i = 0; i < 20; ++i)
        wait.NoteWake(t, t + microseconds(180));
    const auto afterLate = wait.Margin();
    EXPECT_GE(afterLate, microseconds(180));
    EXPECT_LE(afterLate, microseconds(200));

    // One prompt wake-up barely lowers it; a long run of them does.
    wait.NoteWake(t, t);
    EXPECT_GT(wait.Margin(), afterLate - microseconds(20));
    for (int i = 0; i < 1000; ++i)
        wait.NoteWake(t, t + microseconds(5));
    EXPECT_LT(wait.Margin(), microseconds(30));

    // A thread kept off the processor for milliseconds says nothing about the
    // timer; a wake-up "before" the time asked for counts as on time.
    const auto beforeBusy = wait.Margin();
    for (int i = 0; i < 50; ++i)
        wait.NoteWake(t, t + milliseconds(2));
    EXPECT_EQ(wait.Margin(), beforeBusy);
    wait.NoteWake(t + milliseconds(1), t);
    EXPECT_LT(wait.Margin(), beforeBusy);
}

TEST(PreciseWait, NeverReturnsBeforeTheDeadline)
{
    using std::chrono::microseconds;
    CPreciseWait wait;
    std::vector<int> early;
    // Deadlines past, now, inside the margin and beyond it.
    for (const int offsetUs : {-1000, 0, 5, 50, 150, 400, 1000, 3000}) {
        for (int i = 0; i < 20; ++i) {
            const auto deadline = Clock::now() + microseconds(offsetUs);
            wait.Until(deadline);
            if (Clock::now() < deadline)
                early.push_back(offsetUs);
        }
    }
    EXPECT_TRUE(early.empty()) << early.size() << " early, the first at " << early.front() << " us";
}

} // namespace
} // namespace qx17
