#include "app/dialog/window_thread.h"

#include <algorithm>
#include <utility>

namespace qx17 {

CWindowThread::CWindowThread(std::chrono::milliseconds latestInterval)
    : m_calls(
          [this] {
              {
                  const std::lock_guard lock(m_mutex);
                  m_bCallsPending = true;
              }
              m_wake.notify_all();
          },
          latestInterval)
{
}

CWindowThread::~CWindowThread()
{
    Shutdown();
}

bool CWindowThread::Post(std::function<void()> call)
{
    return m_calls.Post(std::move(call));
}

bool CWindowThread::PostLatest(std::function<void()> call)
{
    return m_calls.PostLatest(std::move(call));
}

bool CWindowThread::Invoke(const std::function<void()>& call)
{
    return m_calls.Invoke(call);
}

void CWindowThread::SetTimer(int id, std::chrono::milliseconds period, std::function<void()> callback)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bShutDown)
            return;
        const std::chrono::milliseconds safePeriod = std::max(period, std::chrono::milliseconds(1));
        m_timers.insert_or_assign(id, Timer{safePeriod, Clock::now() + safePeriod, std::move(callback)});
    }
    m_wake.notify_all();
}

void CWindowThread::KillTimer(int id)
{
    const std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

bool CWindowThread::HasTimer(int id) const
{
    const std::lock_guard lock(m_mutex);
    return m_timers.contains(id);
}

bool CWindowThread::IsShutDown() const
{
    const std::lock_guard lock(m_mutex);
    return m_bShutDown;
}

bool CWindowThread::RunOne()
{
    std::unique_lock lock(m_mutex);
    if (m_bShutDown)
        return false;

    // A due timer goes first, so that a worker that keeps the queue full can't
    // stop the clock; each timer fires at most once per period, so it can't
    // starve the queue either.
    const Clock::time_point now = Clock::now();
    for (auto& [id, timer] : m_timers) {
        if (timer.due > now)
            continue;
        // The next expiry keeps the cadence, but a loop that fell behind does
        // not fire a burst to catch up.
        timer.due += timer.period;
        if (timer.due <= now)
            timer.due = now + timer.period;
        std::function<void()> callback = timer.callback;
        lock.unlock();
        callback();
        return true;
    }

    const bool heldCallDue = m_callsDue && *m_callsDue <= now;
    if (!m_bCallsPending && !heldCallDue)
        return false;
    m_bCallsPending = false;
    lock.unlock();
    m_callsDue.reset();
    m_callsDue = m_calls.Drain();
    return true;
}

void CWindowThread::ProcessPending()
{
    while (RunOne()) {
    }
}

bool CWindowThread::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds pollPeriod)
{
    for (;;) {
        if (done())
            return true;
        if (IsShutDown())
            return false;
        if (RunOne())
            continue;

        std::unique_lock lock(m_mutex);
        Clock::time_point wakeAt = Clock::now() + pollPeriod;
        for (const auto& [id, timer] : m_timers)
            wakeAt = std::min(wakeAt, timer.due);
        if (m_callsDue)
            wakeAt = std::min(wakeAt, *m_callsDue);
        m_wake.wait_until(lock, wakeAt, [&] { return m_bShutDown || m_bCallsPending; });
    }
}

void CWindowThread::Shutdown()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bShutDown = true;
        m_timers.clear();
    }
    m_calls.Shutdown();
    m_wake.notify_all();
}

} // namespace qx17
