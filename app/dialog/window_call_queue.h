// CWindowCallQueue: the calls that other threads make to a window, kept in
// order until the window's thread runs them. It knows no toolkit and no
// platform; a window built on it supplies two things:
//   - a wake function that asks the window's thread to call Drain soon (Qt: a
//     queued invocation; the window-thread loop: its condition variable; Win32:
//     PostMessageW of a private message to the dialog), and
//   - a call of Drain on the window's thread when asked, and again at the time
//     Drain returns, if it returns one (a single-shot timer: QTimer, SetTimer).
//
// Order. Whatever its kind, an entry runs on the window's thread after every
// entry queued before it: a call waited for (Invoke), a call posted (Post) and
// the latest-value call (PostLatest) share one queue. So when a thread posts a
// position and then logs a line, the line never shows before that position.
// Calls made on the window's thread itself run at once (see Invoke); the order
// is kept among the calls of each thread, not between the window's thread and
// the others.
//
// Coalescing. PostLatest is for a value of which only the newest matters, such
// as the bar's position. While the newest queued entry is a latest-value call
// that has not started, a new one replaces it in its place; otherwise it is
// queued behind the others. A latest-value call that is the only entry runs at
// most once per `latestInterval` (a screen shows no more): Drain holds it back
// and returns when it is due, and anything queued behind it makes it run at
// once, so holding it never delays a later call. The poster never waits.
//
// Shutdown (on the window's thread, when the window goes away): entries not yet
// run are dropped; a thread waiting in Invoke is released without its call
// having run (Invoke returns false); from then on Invoke, Post and PostLatest
// refuse at once. A window must still outlive every thread that may call the
// queue: shutting down releases the callers, it does not wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qx17 {

class CWindowCallQueue {
public:
    using Clock = std::chrono::steady_clock;

    // About one frame of a 60 Hz screen.
    static constexpr std::chrono::milliseconds kDefaultLatestInterval{16};
    // How long one Drain may keep running calls that keep arriving.
    static constexpr std::chrono::milliseconds kDefaultDrainSlice{5};

    // The calling thread is the window's thread. `wake` is called when the
    // queue needs a Drain and has not asked for one since the last Drain began,
    // so a burst of calls costs one wake-up: on the thread that queued the work,
    // or in Drain on the window's thread. It is called with the queue's lock
    // held: it must be quick, must not block and must not call the queue.
    // (Holding the lock orders whatever the toolkit allocates for the wake-up
    // before the Drain that takes the lock, which a thread checker needs when
    // the toolkit's own locking is invisible to it.) A wake-up that cannot be
    // delivered because the window is gone is harmless once the window shuts
    // the queue down.
    // `drainSlice` bounds one Drain (see there).
    explicit CWindowCallQueue(std::function<void()> wake,
                              std::chrono::milliseconds latestInterval = kDefaultLatestInterval,
                              std::chrono::milliseconds drainSlice = kDefaultDrainSlice);
    // Shuts the queue down.
    ~CWindowCallQueue();
    CWindowCallQueue(const CWindowCallQueue&) = delete;
    CWindowCallQueue& operator=(const CWindowCallQueue&) = delete;

    bool IsWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

    // Runs `call` on the window's thread and returns once it has run; an
    // exception it throws is rethrown here. On the window's thread it runs at
    // once (a modal box runs the same way, inside its caller's loop). Returns
    // false, without running the call, when the queue was shut down before the
    // call's turn came.
    bool Invoke(const std::function<void()>& call);

    // Queue `call` and return at once; false (the call dropped) once shut down.
    // An exception a posted call throws leaves Drain.
    bool Post(std::function<void()> call);
    bool PostLatest(std::function<void()> call);

    // Window's thread only. Runs the queued entries in order, also those queued
    // while it runs, until the drain slice has passed; whatever is left then has
    // asked for another Drain, so that the window's own events get their turn.
    // The entries behind each call it runs have asked for another Drain too, so
    // that a loop run inside that call (a modal box's) runs them. Returns the
    // time at which a held latest-value call becomes due: call Drain again then
    // (earlier is harmless). Returns nothing when nothing is held.
    std::optional<Clock::time_point> Drain();

    // How long a window's timer waits for a due time that Drain returned:
    // rounded up to whole milliseconds, so that it never fires early, and 0
    // once the time has come.
    static std::chrono::milliseconds TimerDelay(Clock::time_point due);

    // Window's thread only. See the shutdown paragraph above.
    void Shutdown();
    bool IsShutDown() const;

private:
    struct Waiter {
        bool finished = false; // ran, or was dropped
        bool ran = false;
        std::exception_ptr error;
    };
    struct Entry {
        std::function<void()> call;                     // posted
        const std::function<void()>* invoked = nullptr; // waited for: the caller's own
        Waiter* waiter = nullptr;                       // with `invoked`
        bool latest = false;
    };

    // Under m_mutex.
    void Enqueue(Entry entry);
    void RequestDrain();
    void Run(Entry& entry);
    // When the held latest-value call may run: now, if none has run yet.
    Clock::time_point LatestDueLocked() const;

    const std::thread::id m_windowThread;
    const std::function<void()> m_wake;
    const std::chrono::milliseconds m_latestInterval;
    const std::chrono::milliseconds m_drainSlice;

    mutable std::mutex m_mutex;
    std::condition_variable m_finished; // callers of Invoke: their call ran or was dropped
    std::deque<Entry> m_entries;
    bool m_bDrainRequested = false;
    // When a latest-value call last ran; none has yet when empty. (Not a
    // time_point::min() standing for "long ago": the windows subtract the
    // time now from the due time derived from it, which would overflow.)
    std::optional<Clock::time_point> m_latestRanAt;
    bool m_bShutDown = false;
};

} // namespace qx17
