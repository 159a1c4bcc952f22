/*
 * One mutex guards the queue, the timers and the shutdown flag, and it is released before a call
 * or a timer's callback runs, so these can post, set timers or run the loop again. RunOne does one
 * piece of work at a time; ProcessPending and RunUntil repeat it. Invoke waits on a shared Waiter
 * that either Finish or Shutdown marks finished.
 */
#include "app/window_thread.h"

#include <algorithm>
#include <utility>

namespace qx17 {

CWindowThread::CWindowThread()
    : m_owner(std::this_thread::get_id())
{
}

CWindowThread::~CWindowThread()
{
    Shutdown();
}

bool CWindowThread::Post(std::function<void()> call)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bShutDown)
            return false;
        m_queue.push_back(Task{std::move(call), nullptr});
    }
    m_wake.notify_all();
    return true;
}

bool CWindowThread::Invoke(const std::function<void()>& call)
{
    // The owner would wait for itself; a modal box runs the same way, inside
    // the caller's own message loop.
    if (IsOwnerThread()) {
        call();
        return true;
    }

    auto waiter = std::make_shared<Waiter>();
    // The lock is held from the shutdown check until the wait releases it, so Shutdown can't slip
    // in between and leave this task unmarked.
    std::unique_lock lock(m_mutex);
    if (m_bShutDown)
        return false;
    m_queue.push_back(Task{call, waiter});
    m_wake.notify_all();
    m_finished.wait(lock, [&] { return waiter->finished; });
    if (waiter->error)
        std::rethrow_exception(waiter->error);
    // False when Shutdown dropped the task: it marks the waiter finished but leaves ran unset.
    return waiter->ran;
}

void CWindowThread::SetTimer(int id, std::chrono::milliseconds period, std::function<void()> callback)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_bShutDown)
            return;
        // With a zero period a timer would be due on every pass, and RunOne would never get to the
        // queue.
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

void CWindowThread::Finish(const std::shared_ptr<Waiter>& waiter, bool ran, std::exception_ptr error)
{
    {
        const std::lock_guard lock(m_mutex);
        waiter->finished = true;
        waiter->ran = ran;
        waiter->error = std::move(error);
    }
    m_finished.notify_all();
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
        // With a period of 100 and due at 1000, a pass at 1030 sets 1100; a pass at 1250 finds
        // 1100 already past and sets 1350.
        if (timer.due <= now)
            timer.due = now + timer.period;
        // A copy, because the callback may kill or replace its own timer while it runs.
        std::function<void()> callback = timer.callback;
        lock.unlock();
        callback();
        return true;
    }

    if (m_queue.empty())
        return false;
    Task task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();

    // Nobody waits for a posted call, so its exception leaves through RunOne to whoever runs the
    // loop.
    if (!task.waiter) {
        task.call();
        return true;
    }
    try {
        task.call();
    } catch (...) {
        Finish(task.waiter, true, std::current_exception());
        return true;
    }
    Finish(task.waiter, true, nullptr);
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
        // Asked again after each single task or timer, and before the shutdown check, so a call
        // that both meets the condition and shuts down yields true.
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
        // The predicate is tested before sleeping, so a call posted since RunOne looked is not
        // missed. A timer set during the wait is noticed when it ends, at most pollPeriod later.
        m_wake.wait_until(lock, wakeAt, [&] { return m_bShutDown || !m_queue.empty(); });
    }
}

void CWindowThread::Shutdown()
{
    // Declared outside the locked block so that the dropped calls, and whatever they captured, are
    // destroyed after the mutex is released.
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_bShutDown = true;
        dropped.swap(m_queue);
        m_timers.clear();
        for (Task& task : dropped) {
            if (task.waiter)
                task.waiter->finished = true;
        }
    }
    m_finished.notify_all();
    m_wake.notify_all();
}

} // namespace qx17
