// A whole update through the Win32 window, set beside the bare loop of the
// same exchanges in the same process: what the window adds to a download on a
// simulated controller that answers at once. Built for Windows and run under
// Wine by scripts/bench.sh.
//
// The window runs on the main thread as the program runs it (DialogBoxParamW);
// a driver thread plays the user with the system's own messages: it presses
// "Connect", then "Update", and the completion box is answered as soon as it
// is activated (a CBT hook on the window's thread notes the time and presses
// OK). The time of an update runs from the press of "Update" to that box, as
// in the Qt window's benchmark. The repetitions of the update and of the bare
// loop alternate; the medians are printed, and a line
//   table: what|figure|against|ratio
// for scripts/bench.sh's table.
//   qx17-bench-win32-update.exe [repetitions]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/updater_app.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_window.h"
#include "bench/common/bare_loop.h"
#include "bench/common/figures.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kDefaultRepetitions = 5;
// A step that never comes (a window that never shows, an update that never
// ends) fails the benchmark instead of hanging it.
constexpr milliseconds kGiveUp{60000};

std::atomic<Clock::rep> g_boxShownAt{0};
std::atomic<DWORD> g_windowThread{0};

// On the window's thread: a box owned by the dialog is answered as soon as it
// is activated, as a user who waits for it would.
LRESULT CALLBACK AnswerBoxes(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        auto* activated = reinterpret_cast<HWND>(wParam);
        if (::GetWindow(activated, GW_OWNER) != nullptr) {
            g_boxShownAt.store(Clock::now().time_since_epoch().count());
            ::PostMessageW(activated, WM_COMMAND, MAKEWPARAM(qx17::IDOK, BN_CLICKED), 0);
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

template <typename Ready>
bool WaitFor(Ready ready)
{
    const auto end = Clock::now() + kGiveUp;
    while (!ready()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// The updater's dialog: the window of the window's thread that has no owner.
HWND FindDialog()
{
    HWND found = nullptr;
    WaitFor([&] {
        ::EnumThreadWindows(
            g_windowThread.load(),
            [](HWND hwnd, LPARAM param) -> BOOL {
                if (::GetWindow(hwnd, GW_OWNER) == nullptr && ::IsWindowVisible(hwnd)) {
                    *reinterpret_cast<HWND*>(param) = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found != nullptr;
    });
    return found;
}

bool Enabled(HWND dialog, int id)
{
    return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE;
}

std::wstring LastLogLine(HWND dialog)
{
    const auto count = ::SendDlgItemMessageW(dialog, qx17::IDC_LIST_LOG, LB_GETCOUNT, 0, 0);
    if (count <= 0)
        return {};
    const auto index = static_cast<WPARAM>(count - 1);
    const auto length = ::SendDlgItemMessageW(dialog, qx17::IDC_LIST_LOG, LB_GETTEXTLEN, index, 0);
    std::wstring line(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, L'\0');
    ::SendDlgItemMessageW(dialog, qx17::IDC_LIST_LOG, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()));
    line.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
    return line;
}

struct Figures {
    std::vector<double> update;
    std::vector<double> bare;
    std::string error;
};

// Idle again: the clock's tick after an update gives "Connect" back.
bool WaitForIdle(HWND dialog, Figures& figures)
{
    if (WaitFor([&] { return Enabled(dialog, qx17::IDC_BTN_CONNECT); }))
        return true;
    figures.error = "the window did not come back to idle";
    return false;
}

// One update through the window, from the press of "Update" to its box;
// nothing when it did not complete. Returns once the window is idle again.
bool TimeOneUpdate(HWND dialog, Figures& figures)
{
    ::SendMessageW(::GetDlgItem(dialog, qx17::IDC_BTN_CONNECT), BM_CLICK, 0, 0);
    if (!WaitFor([&] { return Enabled(dialog, qx17::IDC_BTN_UPDATE); })) {
        figures.error = "Connect did not enable Update";
        return false;
    }
    // A user presses "Update" once the window has handled what Connect
    // changed; a press queued behind that would time it.
    ::SendMessageW(dialog, WM_NULL, 0, 0);
    g_boxShownAt.store(0);
    const Clock::time_point pressed = Clock::now();
    ::SendMessageW(::GetDlgItem(dialog, qx17::IDC_BTN_UPDATE), BM_CLICK, 0, 0);
    if (!WaitFor([] { return g_boxShownAt.load() != 0; })) {
        figures.error = "no box came after Update";
        return false;
    }
    const Clock::time_point shown{Clock::duration(g_boxShownAt.load())};
    // The box's line is logged before the box.
    if (LastLogLine(dialog).rfind(L"Update complete", 0) != 0) {
        figures.error = "the update did not complete";
        return false;
    }
    figures.update.push_back(std::chrono::duration<double>(shown - pressed).count());
    return WaitForIdle(dialog, figures);
}

void Drive(int repetitions, Figures& figures)
{
    HWND dialog = FindDialog();
    if (dialog == nullptr) {
        figures.error = "the window did not show";
        return;
    }
    qx17::bench::CBareDownloadLoop bare;
    figures.error = bare.Prepare(std::chrono::microseconds(0));
    if (figures.error.empty())
        WaitForIdle(dialog, figures);
    for (int i = 0; i < repetitions && figures.error.empty(); ++i) {
        if (!TimeOneUpdate(dialog, figures))
            break;
        const Clock::time_point started = Clock::now();
        if (!bare.RunOnce()) {
            figures.error = "the bare loop's exchange was not accepted";
            break;
        }
        figures.bare.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    }
    // Closed as a user closes it.
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(qx17::IDCANCEL, BN_CLICKED), 0);
}

} // namespace

int main(int argc, char* argv[])
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : kDefaultRepetitions;
    if (repetitions < 1) {
        std::fprintf(stderr, "usage: qx17-bench-win32-update.exe [repetitions]\n");
        return 2;
    }
    // The simulated controller as the shipped script has it: no delays.
    _putenv_s("QX17_DEVICE", "simulated");
    _putenv_s("QX17_SIM_SCRIPT", "");

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    qx17::CQX17UpdaterApp app({"qx17-bench-win32-update"});
    std::string error;
    if (!app.InitInstance(error)) {
        std::fprintf(stderr, "qx17-bench-win32-update: %s\n", error.c_str());
        return 1;
    }
    qx17::DialogTimings timings;
    timings.completionPauseMs = 0;
    qx17::CWin32UpdaterWindow window(::GetModuleHandleW(nullptr), app, timings);

    g_windowThread = ::GetCurrentThreadId();
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, AnswerBoxes, nullptr, ::GetCurrentThreadId());
    if (hook == nullptr) {
        std::fprintf(stderr, "qx17-bench-win32-update: no CBT hook\n");
        return 1;
    }
    Figures figures;
    std::thread driver([&] { Drive(repetitions, figures); });
    window.Run();
    driver.join();
    ::UnhookWindowsHookEx(hook);

    if (!figures.error.empty() || figures.update.empty() || figures.bare.empty()) {
        std::fprintf(stderr, "qx17-bench-win32-update: %s\n",
                     figures.error.empty() ? "nothing measured" : figures.error.c_str());
        return 1;
    }
    const double update = qx17::bench::Median(figures.update);
    const double bare = qx17::bench::Median(figures.bare);
    std::printf("update through the Win32 window: %s (median of %zu)\n", qx17::bench::FormatSeconds(update).c_str(),
                figures.update.size());
    std::printf("bare loop: %s (median of %zu)\n", qx17::bench::FormatSeconds(bare).c_str(), figures.bare.size());
    std::printf("update/bare: %.3fx\n", update / bare);
    std::printf("table: %s\n",
                qx17::bench::TableLine("update/bare (Win32 window under Wine, instant link)",
                                       qx17::bench::FormatSeconds(update), qx17::bench::FormatSeconds(bare),
                                       update / bare)
                    .c_str());
    std::fflush(stdout);
    return 0;
}
