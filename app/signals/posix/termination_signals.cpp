// Termination signals on POSIX systems.
#include "app/signals/termination_signals.h"

#include "app/signals/posix/termination_set.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace qx17 {

// The signals are blocked in every thread (threads inherit the mask of the
// thread that makes them), so none of them is ever interrupted by one, and one
// thread takes them with sigwait: the callback then runs as ordinary code, not
// in a signal handler.
struct CTerminationSignals::State {
    std::function<void(int)> onSignal;
    sigset_t previousMask{};
    std::atomic<bool> stopping{false};
    std::thread watcher;
};

CTerminationSignals::CTerminationSignals(std::function<void(int)> onSignal)
    : m_state(std::make_unique<State>())
{
    m_state->onSignal = std::move(onSignal);
    const sigset_t set = TerminationSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &m_state->previousMask);
    State* state = m_state.get();
    m_state->watcher = std::thread([state] {
        const sigset_t waited = TerminationSignalSet();
        for (;;) {
            int signal = 0;
            if (::sigwait(&waited, &signal) != 0)
                continue;
            if (state->stopping.load())
                return;
            state->onSignal(signal);
        }
    });
}

CTerminationSignals::~CTerminationSignals()
{
    // The watcher is woken by a signal of its own, sent to it alone.
    m_state->stopping.store(true);
    ::pthread_kill(m_state->watcher.native_handle(), SIGHUP);
    m_state->watcher.join();
    ::pthread_sigmask(SIG_SETMASK, &m_state->previousMask, nullptr);
}

const char* TerminationSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void EndProgramBySignal(int signal)
{
    // Output written with stdio is not lost on the way out.
    std::fflush(nullptr);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    std::_Exit(ExitStatusForSignal(signal));
}

} // namespace qx17
