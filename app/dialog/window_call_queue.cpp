#include "app/dialog/window_call_queue.h"

#include <utility>

namespace qx17 {

CWindowCallQueue::CWindowCallQueue(std::function<void()> wake, std::chrono::milliseconds latestInterval,
                                   std::chrono::milliseconds drainSlice)
    : m_windowThread(std::this_thread::get_id())
    , m_wake(std::move(wake))
    , m_latestInterval(latestInterval)
    , m_drainSlice(drainSlice)
{
}

CWindowCallQueue::~CWindowCallQueue()
{
    Shutdown();
}

bool CWindowCallQueue::IsShutDown() const
{
    const std::lock_guard lock(m_mutex);
    return m_bShutDown;
}

void CWindowCallQueue::RequestDrain()
{
    if (m_bDrainRequested)
        return;
    m_bDrainRequested = true;
    m_wake();
}

void CWindowCallQueue::Enqueue(Entry entry)
{
    m_entries.push_back(std::move(entry));
    RequestDrain();
}

bool CWindowCallQueue::Invoke(const std::function<void()>& call)
{
    if (IsWindowThread()) {
        call();
        return true;
    }
    Waiter waiter;
    std::unique_lock lock(m_mutex);
    if (m_bShutDown)
        return false;
    Enqueue(Entry{{}, &call, &waiter, false});
    m_finished.wait(lock, [&waiter] { return waiter.finished; });
    if (waiter.error)
        std::rethrow_exception(waiter.error);
    return waiter.ran;
}

bool CWindowCallQueue::Post(std::function<void()> call)
{
    const std::lock_guard lock(m_mutex);
    if (m_bShutDown)
        return false;
    Enqueue(Entry{std::move(call), nullptr, nullptr, false});
    return true;
}

bool CWindowCallQueue::PostLatest(std::function<void()> call)
{
    // The call it replaces goes when this returns, outside the lock.
    std::function<void()> replaced;
    const std::lock_guard lock(m_mutex);
    if (m_bShutDown)
        return false;
    if (m_entries.empty() || !m_entries.back().latest) {
        Enqueue(Entry{std::move(call), nullptr, nullptr, true});
        return true;
    }
    replaced.swap(m_entries.back().call);
    m_entries.back().call = std::move(call);
    // The entry replaced asked for a Drain when it was queued; that Drain has
    // yet to run it, or held it back and told the window when it is due.
    return true;
}

void CWindowCallQueue::Run(Entry& entry)
{
    if (entry.waiter == nullptr) {
        entry.call();
        return;
    }
    std::exception_ptr error;
    try {
        (*entry.invoked)();
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard lock(m_mutex);
        entry.waiter->ran = true;
        entry.waiter->error = std::move(error);
        entry.waiter->finished = true;
    }
    // The waiter may be gone from here on; the condition variable is ours.
    m_finished.notify_all();
}

std::optional<CWindowCallQueue::Clock::time_point> CWindowCallQueue::Drain()
{
    // A thread that waits for each of its calls queues the next one as soon as
    // the last has run: taking it in the same Drain spares the window a repaint
    // per call, and the time limit still gives the window's own events (paint,
    // input, timers) their turn when calls keep coming.
    const Clock::time_point sliceEnd = Clock::now() + m_drainSlice;
    std::unique_lock lock(m_mutex);
    m_bDrainRequested = false;
    while (!m_entries.empty() && !m_bShutDown) {
        if (m_entries.front().latest && m_entries.size() == 1) {
            const Clock::time_point due = LatestDueLocked();
            if (Clock::now() < due)
                return due;
        }
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        if (entry.latest)
            m_latestRanAt = Clock::now();
        // The call may run a loop of its own (a modal box) that must be woken
        // for the entries behind it, which this Drain reaches only after it.
        if (!m_entries.empty())
            RequestDrain();
        lock.unlock();
        try {
            Run(entry);
        } catch (...) {
            // Only a posted call throws out of Run; what is left still needs
            // its Drain.
            lock.lock();
            if (!m_entries.empty() && !m_bShutDown)
                RequestDrain();
            throw;
        }
        lock.lock();
        if (!m_entries.empty() && Clock::now() >= sliceEnd) {
            RequestDrain();
            break;
        }
    }
    // A Drain inside one of the calls (a modal box's loop) may have held back
    // a latest-value call that this Drain's caller must still be told about.
    if (!m_bShutDown && m_entries.size() == 1 && m_entries.front().latest)
        return LatestDueLocked();
    return std::nullopt;
}

std::chrono::milliseconds CWindowCallQueue::TimerDelay(Clock::time_point due)
{
    const Clock::time_point now = Clock::now();
    return due <= now ? std::chrono::milliseconds{0} : std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

CWindowCallQueue::Clock::time_point CWindowCallQueue::LatestDueLocked() const
{
    return m_latestRanAt ? *m_latestRanAt + m_latestInterval : Clock::now();
}

void CWindowCallQueue::Shutdown()
{
    // Dropped outside the lock: a posted call's captures may be anything.
    std::deque<Entry> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_bShutDown = true;
        dropped.swap(m_entries);
        for (Entry& entry : dropped) {
            if (entry.waiter != nullptr)
                entry.waiter->finished = true;
        }
    }
    m_finished.notify_all();
}

} // namespace qx17
