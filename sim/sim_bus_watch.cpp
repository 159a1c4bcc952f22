/*
 * Waits for changes of the simulated bus by comparing the platform's change counter with the count
 * this watch saw last. Both of the watch's own fields are used under the platform's mutex, and the
 * platform's condition variable ends the sleep.
 */
#include "sim/sim_bus_watch.h"

#include <algorithm>
#include <mutex>

#include "sim/sim_platform.h"

namespace qx17 {

CSimBusWatch::CSimBusWatch(CSimPlatform& platform) : m_platform(platform)
{
    const std::lock_guard lock(m_platform.m_mutex);
    // Changes that are already due must be counted before the counter is read, or the first Wait
    // would report them as news.
    m_platform.AdvanceLocked(CSimPlatform::Clock::now());
    m_seen = m_platform.m_busChanges;
}

BusWait CSimBusWatch::Wait(std::optional<std::chrono::milliseconds> timeout)
{
    using Clock = CSimPlatform::Clock;
    const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    std::unique_lock lock(m_platform.m_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        const std::optional<Clock::time_point> next = m_platform.AdvanceLocked(now);
        // A cancel ends one Wait only and goes before a change, which stays unseen and is reported
        // by the next Wait.
        if (m_bCancelled) {
            m_bCancelled = false;
            return BusWait::Cancelled;
        }
        if (m_platform.m_busChanges != m_seen) {
            // Several changes since the last look are reported as one.
            m_seen = m_platform.m_busChanges;
            return BusWait::Changed;
        }
        if (now >= deadline)
            return BusWait::TimedOut;
        // The series' own times are foreseen; anything else (a vanish
        // fault, an Unplug, a new interface) wakes the wait.
        m_platform.m_cvBus.wait_until(lock, next ? std::min(*next, deadline) : deadline);
    }
}

void CSimBusWatch::Cancel()
{
    {
        // Setting the flag under the mutex keeps the notification from falling between a Wait's
        // check of the flag and its sleep.
        const std::lock_guard lock(m_platform.m_mutex);
        m_bCancelled = true;
    }
    m_platform.m_cvBus.notify_all();
}

} // namespace qx17
