// CWindowThread: a small event loop for windows that have no toolkit of their
// own (the tests' recording window). Calls from any thread
// run on the thread that owns the loop, one at a time and in the order they
// were made (a CWindowCallQueue, woken through the loop's condition variable):
// another thread can run a call there and wait for it, post one, or post a
// latest-value call that a newer one replaces; timers fire on the owner thread
// while it runs the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "app/dialog/window_call_queue.h"

namespace qx17 {

class CWindowThread {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread becomes the owner: the only thread that runs the loop.
    // A latest-value call runs at most once per `latestInterval`.
    explicit CWindowThread(std::chrono::milliseconds latestInterval = CWindowCallQueue::kDefaultLatestInterval);
    // Shuts the loop down (see Shutdown).
    ~CWindowThread();
    CWindowThread(const CWindowThread&) = delete;
    CWindowThread& operator=(const CWindowThread&) = delete;

    bool IsOwnerThread() const { return m_calls.IsWindowThread(); }
    // The queue that carries other threads' calls to the owner thread, for a
    // window port that hands them over (CWindowThreadPort).
    CWindowCallQueue& Calls() { return m_calls; }

    // Queues `call` for the owner thread. Returns false, dropping the call, once
    // the loop has been shut down.
    bool Post(std::function<void()> call);
    // The same for a value of which only the newest matters (the bar's
    // position): it replaces a latest-value call that is still the newest
    // queued, and runs at most once per the loop's interval unless a call
    // queued behind it needs it to run first (see CWindowCallQueue).
    bool PostLatest(std::function<void()> call);

    // Runs `call` on the owner thread and returns once it has run; on the owner
    // thread it runs at once. An exception thrown by the call is rethrown to the
    // caller. Returns false, without running the call, when the loop is shut
    // down before the call's turn came: a caller from another thread is then
    // released instead of waiting for a loop that will never run again.
    bool Invoke(const std::function<void()>& call);

    // Timer `id` calls `callback` on the owner thread every `period` while the
    // loop runs; setting an existing ID replaces it and restarts its period.
    // Safe from any thread.
    void SetTimer(int id, std::chrono::milliseconds period, std::function<void()> callback);
    void KillTimer(int id);
    bool HasTimer(int id) const;

    // Owner thread only. Runs posted calls and due timers until `done()` returns
    // true; `done` is checked before each wait and at least every `pollPeriod`,
    // so it may watch state that changes without a posted call. May be nested:
    // a call that runs inside the loop can run the loop again (a modal box).
    // Returns false when the loop was shut down first.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(20));
    // Owner thread only. Runs what is due now, without waiting.
    void ProcessPending();

    // Owner thread only. Refuses new calls, releases every caller still waiting
    // in Invoke (its call does not run), drops the queue and the timers.
    void Shutdown();
    bool IsShutDown() const;

private:
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
        std::function<void()> callback;
        std::uint64_t generation = 0;
    };

    // Runs one due timer or the queued calls; false when there was nothing to do.
    bool RunOne();

    // Lock order: the queue's lock, then m_mutex (the queue wakes the loop with
    // its lock held); the loop never calls the queue while it holds m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the owner: calls arrived, or shut down
    std::map<int, Timer> m_timers;
    bool m_bCallsPending = false;
    bool m_bShutDown = false;
    // When a held latest-value call becomes due; the owner thread's alone.
    std::optional<Clock::time_point> m_callsDue;
    CWindowCallQueue m_calls;
};

} // namespace qx17
