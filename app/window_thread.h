// CWindowThread: a small event loop for windows that have no toolkit of their
// own (the console window, the tests' recording window). Calls posted from any
// thread run on the thread that owns the loop, one at a time and in the order
// they were posted; another thread can run a call there and wait for it; timers
// fire on the owner thread while it runs the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qx17 {

class CWindowThread {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread becomes the owner: the only thread that runs the loop.
    CWindowThread();
    // Shuts the loop down (see Shutdown).
    ~CWindowThread();
    CWindowThread(const CWindowThread&) = delete;
    CWindowThread& operator=(const CWindowThread&) = delete;

    bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    // Queues `call` for the owner thread. Returns false, dropping the call, once
    // the loop has been shut down.
    bool Post(std::function<void()> call);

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
    struct Waiter {
        bool finished = false; // ran, or was dropped
        bool ran = false;
        std::exception_ptr error;
    };
    struct Task {
        std::function<void()> call;
        std::shared_ptr<Waiter> waiter; // null for posted calls
    };
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
        std::function<void()> callback;
        std::uint64_t generation = 0;
    };

    // Runs one queued task or due timer; false when there was nothing to do.
    bool RunOne();
    void Finish(const std::shared_ptr<Waiter>& waiter, bool ran, std::exception_ptr error);

    const std::thread::id m_owner;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the owner: work arrived
    std::condition_variable m_finished; // callers of Invoke: their call ran
    std::deque<Task> m_queue;
    std::map<int, Timer> m_timers;
    bool m_bShutDown = false;
};

} // namespace qx17
