// Termination signals on Windows: the console's control events, which the
// system delivers on a thread of its own. Ctrl-C and Ctrl-Break are taken as
// SIGINT; closing the console, logging off and shutting down as SIGTERM. The
// system ends the program anyway a few seconds after the last three, whatever
// the program does.
#include "app/termination_signals.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qx17 {

namespace {

std::mutex g_mutex;
std::function<void(int)>* g_onSignal = nullptr; // guarded by g_mutex

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    int signal = SIGTERM;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        signal = SIGINT;
    const std::lock_guard lock(g_mutex);
    if (g_onSignal == nullptr)
        return FALSE;
    (*g_onSignal)(signal);
    return TRUE;
}

} // namespace

struct CTerminationSignals::State {
    std::function<void(int)> onSignal;
};

CTerminationSignals::CTerminationSignals(std::function<void(int)> onSignal)
    : m_state(std::make_unique<State>())
{
    m_state->onSignal = std::move(onSignal);
    {
        const std::lock_guard lock(g_mutex);
        g_onSignal = &m_state->onSignal;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CTerminationSignals::~CTerminationSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard lock(g_mutex);
    g_onSignal = nullptr;
}

const char* TerminationSignalName(int signal)
{
    return signal == SIGINT ? "Ctrl-C" : "the end of the session";
}

void EndProgramBySignal(int signal)
{
    std::fflush(nullptr);
    std::_Exit(ExitStatusForSignal(signal));
}

} // namespace qx17
