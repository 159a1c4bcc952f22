// Termination signals on Windows: the console's control events, which the
// system delivers on a thread of its own. Ctrl-C and Ctrl-Break are taken as
// SIGINT; closing the console, logging off and shutting down as SIGTERM.
//
// A log-off or shutdown reaches a console program as a console event only as
// long as it has not loaded user32.dll; ours has (SetupAPI loads it), and
// then the system sends WM_QUERYENDSESSION and WM_ENDSESSION to its top-level
// windows instead. A hidden window on a thread of its own takes those.
//
// The process ends as soon as the console handler, or the window's
// WM_ENDSESSION, returns. So once the program has been told (and has not
// ended at once, which its callback does by itself), neither returns until
// the program is on its way out of main: an update goes on to its end and the
// program writes its last lines first. The system still ends the process when
// its own time-out for the event runs out (a few seconds for a closed
// console, longer for a log-off or shutdown); that much is out of any
// program's hands.
#include "app/signals/termination_signals.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "hid/windows/unique_handle.h"

namespace qx17 {

namespace {

std::mutex g_mutex;
std::function<void(int)>* g_onSignal = nullptr; // guarded by g_mutex

// Set once the program has left its work behind (the object's destructor, on
// the way out of main); the end of the session waits for it. It is never
// reset, and lives as long as the process.
HANDLE LeavingEvent()
{
    static const CUniqueHandle leaving(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return leaving.Get();
}

// Tells the program; false when no object listens.
bool Deliver(int signal)
{
    const std::lock_guard lock(g_mutex);
    if (g_onSignal == nullptr)
        return false;
    (*g_onSignal)(signal);
    return true;
}

// The session ends: the program is told, and this returns only once it is
// leaving. Outside the lock, which the object's destructor takes.
void DeliverSessionEnd()
{
    if (Deliver(SIGTERM))
        ::WaitForSingleObject(LeavingEvent(), INFINITE);
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return Deliver(SIGINT) ? TRUE : FALSE;
    {
        const std::lock_guard lock(g_mutex);
        if (g_onSignal == nullptr)
            return FALSE;
    }
    DeliverSessionEnd();
    return TRUE;
}

constexpr wchar_t kSessionWindowClass[] = L"QX17SessionEnd";

LRESULT CALLBACK SessionWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        // The program's answer comes with WM_ENDSESSION: an update that runs
        // then holds the process for as long as the system lets it.
        return TRUE;
    case WM_ENDSESSION:
        if (wParam != FALSE)
            DeliverSessionEnd();
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

struct CTerminationSignals::State {
    std::function<void(int)> onSignal;
    // The hidden window's thread, and the window once it exists (null when it
    // could not be made).
    std::thread sessionThread;
    std::mutex windowMutex;
    std::condition_variable windowMade;
    bool windowDone = false; // guarded by windowMutex
    HWND window = nullptr;   // guarded by windowMutex
};

CTerminationSignals::CTerminationSignals(std::function<void(int)> onSignal)
    : m_state(std::make_unique<State>())
{
    m_state->onSignal = std::move(onSignal);
    LeavingEvent();
    {
        const std::lock_guard lock(g_mutex);
        g_onSignal = &m_state->onSignal;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    State* state = m_state.get();
    state->sessionThread = std::thread([state] {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = SessionWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kSessionWindowClass;
        ::RegisterClassExW(&windowClass);
        // A top-level window, never shown: message-only windows get no
        // broadcasts, and the end of the session is one.
        HWND window = ::CreateWindowExW(0, kSessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
        {
            const std::lock_guard lock(state->windowMutex);
            state->window = window;
            state->windowDone = true;
        }
        state->windowMade.notify_all();
        if (window == nullptr)
            return;
        MSG message{};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0)
            ::DispatchMessageW(&message);
    });
    std::unique_lock lock(state->windowMutex);
    state->windowMade.wait(lock, [state] { return state->windowDone; });
}

CTerminationSignals::~CTerminationSignals()
{
    // Whatever the program wrote is out before the end of the session may
    // end the process.
    std::fflush(nullptr);
    ::SetEvent(LeavingEvent());
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
        const std::lock_guard lock(g_mutex);
        g_onSignal = nullptr;
    }
    HWND window = nullptr;
    {
        const std::lock_guard lock(m_state->windowMutex);
        window = m_state->window;
    }
    if (window != nullptr)
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    m_state->sessionThread.join();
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
