// How long the window's thread is kept from its events during an update: a
// timer of 10 ms ticks on that thread, and the longest gap between two ticks
// while the update runs is how long a click or a repaint would have waited.
// The gap is counted from the last tick before the update began to the first
// one after it ended, so that a thread kept busy from start to end shows the
// whole update, not nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

namespace qx17::bench {

class CTickGapWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{10};

    // On the window's thread, from its timer.
    void Tick()
    {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        if (m_bOpen)
            m_longest = std::max(m_longest, now - m_lastTick);
        m_lastTick = now;
    }

    // From any thread, just before the update starts.
    void Begin()
    {
        const std::lock_guard lock(m_mutex);
        if (m_lastTick == Clock::time_point{})
            m_lastTick = Clock::now();
        m_longest = {};
        m_bOpen = true;
    }

    // True once a tick has come at or after `end`, the end of the update:
    // then End() covers it all.
    bool TickedSince(Clock::time_point end) const
    {
        const std::lock_guard lock(m_mutex);
        return m_lastTick >= end;
    }

    // The longest gap since Begin(), in seconds.
    double End()
    {
        const std::lock_guard lock(m_mutex);
        m_bOpen = false;
        return std::chrono::duration<double>(m_longest).count();
    }

private:
    mutable std::mutex m_mutex;
    Clock::time_point m_lastTick{};
    Clock::duration m_longest{};
    bool m_bOpen = false;
};

} // namespace qx17::bench
