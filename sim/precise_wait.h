// Waiting until an absolute time on the steady clock without arriving late.
//
// The kernel ends a sleep some tens of microseconds after the time it was asked
// for (the thread's timer slack, then its wake-up), and later still on a busy
// machine. A simulated link that sleeps twice per exchange would add that to
// every transfer: on a link of 1 ms per transfer, 5 to 10 % on top of the time
// the link itself takes. So a wait sleeps only until shortly before its
// deadline, by as much as recent sleeps have overshot theirs, and spends the
// rest awake, yielding the processor, until the deadline has come. A wait never
// ends before its deadline, even where a sleep can end early (MinGW's rounds
// to the system's tick).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qx17 {

class CPreciseWait {
public:
    using Clock = std::chrono::steady_clock;

    // When a sleep meant to end at `deadline` should be asked to end, so that
    // the kernel's lateness still leaves it before the deadline.
    Clock::time_point SleepUntilFor(Clock::time_point deadline) const;

    // Notes that a sleep asked to end at `asked` ended at `woke`; later sleeps
    // are cut short by about as much as they have lately been late.
    void NoteWake(Clock::time_point asked, Clock::time_point woke);

    // Returns at `deadline` or just after it, never before: sleeps for the
    // most of it, then yields until the clock has reached it.
    void Until(Clock::time_point deadline);

    // Stays awake, yielding the processor, until the clock reaches `deadline`.
    static void SpinUntil(Clock::time_point deadline);

    // How long before a deadline sleeping stops, for the figures of a test.
    std::chrono::nanoseconds Margin() const;

private:
    // An estimate of how late a sleep ends, kept near the top of what recent
    // sleeps have shown: it follows a later wake-up quickly and an earlier one
    // slowly, so that a run of prompt wake-ups does not leave the next slow one
    // uncovered. Shared by the threads that wait on one simulated device; a
    // note lost to a concurrent one costs nothing but a sample.
    std::atomic<std::int64_t> m_lateNs{kInitialLateNs};

    static constexpr std::int64_t kInitialLateNs = 100'000;
    // A wake-up later than this was late because the machine was busy, not
    // because of the timer: the thread then waited for a processor. It is left
    // out of the estimate, since spinning longer would not have helped; on a
    // busy machine it makes matters worse, the spinning thread losing the
    // processor to the threads it keeps waiting the more often.
    static constexpr std::int64_t kMaxLateNs = 200'000;
    // Added to the estimate: the step from waking to the deadline check.
    static constexpr std::int64_t kGuardNs = 10'000;
};

} // namespace qx17
