#include "sim/precise_wait.h"

#include <algorithm>
#include <thread>

namespace qx17 {

CPreciseWait::Clock::time_point CPreciseWait::SleepUntilFor(Clock::time_point deadline) const
{
    return deadline - std::chrono::duration_cast<Clock::duration>(Margin());
}

std::chrono::nanoseconds CPreciseWait::Margin() const
{
    return std::chrono::nanoseconds(m_lateNs.load(std::memory_order_relaxed) + kGuardNs);
}

void CPreciseWait::NoteWake(Clock::time_point asked, Clock::time_point woke)
{
    const std::int64_t sample =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(woke - asked).count(), 0);
    if (sample > kMaxLateNs)
        return;
    const std::int64_t late = m_lateNs.load(std::memory_order_relaxed);
    // Up by a quarter of the difference, down by a sixty-fourth: the estimate
    // settles near the top of recent wake-ups, so that only the few later
    // ones reach past their deadline.
    const std::int64_t next = sample > late ? late + (sample - late) / 4 : late - (late - sample) / 64;
    m_lateNs.store(next, std::memory_order_relaxed);
}

void CPreciseWait::Until(Clock::time_point deadline)
{
    const Clock::time_point wake = SleepUntilFor(deadline);
    if (Clock::now() < wake) {
        std::this_thread::sleep_until(wake);
        NoteWake(wake, Clock::now());
    }
    SpinUntil(deadline);
}

void CPreciseWait::SpinUntil(Clock::time_point deadline)
{
    while (Clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace qx17
