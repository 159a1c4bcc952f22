// A whole update through the Win32 window, set beside the bare loop of the
// same exchanges in the same process: what the window adds to a download on a
// simulated controller that answers at once. Built for Windows and run under
// Wine by scripts/bench.sh.
//
// The window runs on the main thread as the program runs it (DialogBoxParamW);
// a driver thread plays the user with the system's own messages: it presses
// "Connect", then "Update", and the completion box is answered as soon as it
// is activated (a CBT hook on the window's thread notes the time and presses
// OK). The time of an update runs from the button's click as it reaches the
// dialog (BN_CLICKED, where OnBnClickedUpdate begins, as the null window's
// time begins at that call) to the creation of that box: by then the worker
// has made every call of the update, and the window has carried out all of
// them, which are queued before the box. Before the click the button draws
// itself pressed and released, a millisecond or two under Wine; the time from
// the press as it reaches the button is printed too. Wine then takes tens of
// milliseconds to build and show a box, on a loaded machine more; the time to
// the box shown, as the Qt window's benchmark measures it, is printed too.
// Beside them, the same update with a window that does nothing behind the
// window-thread loop (its own simulated controller, the driver thread running
// the loop): what the dialog and Wine's threads cost without a window. The
// repetitions of the three alternate; the medians are printed, and lines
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

#include "app/assembly/updater_app.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_window.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"
#include "bench/common/bare_loop.h"
#include "bench/common/figures.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"
#include "tests/support/recording_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kDefaultRepetitions = 5;
// A step that never comes (a window that never shows, an update that never
// ends) fails the benchmark instead of hanging it.
constexpr milliseconds kGiveUp{60000};

std::atomic<DWORD> g_windowThread{0};
std::atomic<HWND> g_updateButton{nullptr};
std::atomic<Clock::rep> g_pressedAt{0};
std::atomic<Clock::rep> g_clickedAt{0};
std::atomic<Clock::rep> g_boxCreatedAt{0};
std::atomic<Clock::rep> g_boxShownAt{0};

// On the window's thread: a box owned by the dialog is answered as soon as it
// is activated, as a user who waits for it would. When its window is created
// the worker has asked for it, after every call it made before.
LRESULT CALLBACK AnswerBoxes(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && g_boxCreatedAt.load() == 0) {
        const CREATESTRUCTW* created = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        if (created->hwndParent != nullptr && (created->style & WS_CHILD) == 0)
            g_boxCreatedAt.store(Clock::now().time_since_epoch().count());
    }
    if (code == HCBT_ACTIVATE) {
        auto* activated = reinterpret_cast<HWND>(wParam);
        if (::GetWindow(activated, GW_OWNER) != nullptr) {
            g_boxShownAt.store(Clock::now().time_since_epoch().count());
            ::PostMessageW(activated, WM_COMMAND, MAKEWPARAM(qx17::IDOK, BN_CLICKED), 0);
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// On the window's thread: the press of "Update" as it reaches the button, and
// the click the button then sends the dialog. A message sent from another
// thread waits for the window's thread to take it, which under Wine on a busy
// machine can take longer than the update; that wait is the driver's, not the
// updater's.
LRESULT CALLBACK NotePress(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code != HC_ACTION)
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    const auto now = Clock::now().time_since_epoch().count();
    if (sent->message == BM_CLICK && sent->hwnd == g_updateButton.load())
        g_pressedAt.store(now);
    if (sent->message == WM_COMMAND && LOWORD(sent->wParam) == qx17::IDC_BTN_UPDATE &&
        HIWORD(sent->wParam) == BN_CLICKED && reinterpret_cast<HWND>(sent->lParam) == g_updateButton.load())
        g_clickedAt.store(now);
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
    std::vector<double> update;  // from the click to the box's creation
    std::vector<double> pressed; // from the press to the box's creation
    std::vector<double> shown;  // to the box shown
    std::vector<double> nullWindow;
    std::vector<double> bare;
    std::string error;
};

qx17::DialogTimings BenchTimings()
{
    qx17::DialogTimings timings;
    timings.completionPauseMs = 0;
    return timings;
}

// A window that keeps nothing, beside the Win32 window: the dialog and the
// marshalling of its calls alone.
class CNullWindow final : public qx17::test::CRecordingWindow {
public:
    Clock::time_point boxShown{};

    void MessageBox(const std::wstring&, const std::wstring&) override { boxShown = Clock::now(); }

protected:
    void Record(const qx17::test::WindowCall&) override {}
};

// The dialog over the null window; the thread that makes it runs its loop.
class CNullWindowRig {
public:
    std::string Start()
    {
        std::string error;
        auto platform = qx17::MakeSimulatedHidPlatform({}, &error);
        if (!platform)
            return error;
        m_dialog = std::make_unique<qx17::CQX17UpdaterDlg>(m_port, platform, qx17::CResourceStore::Embedded(),
                                                           BenchTimings());
        m_port.SetTimerHandler([this](int id) { m_dialog->OnTimer(id); });
        if (!m_dialog->OnInitDialog({"qx17-bench-win32-update"}))
            return "the dialog over the null window did not start";
        return {};
    }
    ~CNullWindowRig()
    {
        if (m_dialog)
            m_loop.RunUntil([&] { return !m_dialog->WorkerRunning(); });
    }

    bool TimeOneUpdate(Figures& figures)
    {
        m_dialog->OnBnClickedConnect();
        if (m_dialog->LastConnectOutcome() != qx17::ConnectOutcome::Connected) {
            figures.error = "Connect failed with the null window";
            return false;
        }
        const Clock::time_point pressed = Clock::now();
        m_dialog->OnBnClickedUpdate();
        m_loop.RunUntil([&] { return !m_dialog->WorkerRunning(); }, milliseconds(1));
        m_dialog->WaitForWorker();
        // The clock's next tick, without waiting for it.
        m_dialog->OnTimer(0);
        if (m_dialog->LastUpdateOutcome() != qx17::UpdateOutcome::Completed) {
            figures.error = "the update through the null window did not complete";
            return false;
        }
        figures.nullWindow.push_back(std::chrono::duration<double>(m_window.boxShown - pressed).count());
        return true;
    }

private:
    qx17::CWindowThread m_loop;
    CNullWindow m_window;
    qx17::CWindowThreadPort m_port{m_window, m_loop};
    std::unique_ptr<qx17::CQX17UpdaterDlg> m_dialog;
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
    g_pressedAt.store(0);
    g_clickedAt.store(0);
    g_boxCreatedAt.store(0);
    g_boxShownAt.store(0);
    g_updateButton = ::GetDlgItem(dialog, qx17::IDC_BTN_UPDATE);
    ::SendMessageW(g_updateButton.load(), BM_CLICK, 0, 0);
    if (!WaitFor([] { return g_boxShownAt.load() != 0; })) {
        figures.error = "no box came after Update";
        return false;
    }
    const Clock::time_point pressed{Clock::duration(g_pressedAt.load())};
    const Clock::time_point clicked{Clock::duration(g_clickedAt.load())};
    const Clock::time_point created{Clock::duration(g_boxCreatedAt.load())};
    const Clock::time_point shown{Clock::duration(g_boxShownAt.load())};
    // The box's line is logged before the box.
    if (!LastLogLine(dialog).starts_with(L"Update complete")) {
        figures.error = "the update did not complete";
        return false;
    }
    if (g_clickedAt.load() == 0) {
        figures.error = "the dialog got no click from Update";
        return false;
    }
    figures.update.push_back(std::chrono::duration<double>(created - clicked).count());
    figures.pressed.push_back(std::chrono::duration<double>(created - pressed).count());
    figures.shown.push_back(std::chrono::duration<double>(shown - clicked).count());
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
    CNullWindowRig nullWindow;
    figures.error = bare.Prepare(std::chrono::microseconds(0));
    if (figures.error.empty())
        figures.error = nullWindow.Start();
    if (figures.error.empty())
        WaitForIdle(dialog, figures);
    for (int i = 0; i < repetitions && figures.error.empty(); ++i) {
        if (!TimeOneUpdate(dialog, figures) || !nullWindow.TimeOneUpdate(figures))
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
    qx17::CWin32UpdaterWindow window(::GetModuleHandleW(nullptr), app, BenchTimings());

    g_windowThread = ::GetCurrentThreadId();
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, AnswerBoxes, nullptr, ::GetCurrentThreadId());
    HHOOK pressHook = ::SetWindowsHookExW(WH_CALLWNDPROC, NotePress, nullptr, ::GetCurrentThreadId());
    if (hook == nullptr || pressHook == nullptr) {
        std::fprintf(stderr, "qx17-bench-win32-update: no window hooks\n");
        return 1;
    }
    Figures figures;
    std::thread driver([&] { Drive(repetitions, figures); });
    window.Run();
    driver.join();
    ::UnhookWindowsHookEx(pressHook);
    ::UnhookWindowsHookEx(hook);

    if (!figures.error.empty() || figures.bare.size() != figures.update.size() || figures.bare.empty()) {
        std::fprintf(stderr, "qx17-bench-win32-update: %s\n",
                     figures.error.empty() ? "nothing measured" : figures.error.c_str());
        return 1;
    }
    using qx17::bench::FormatSeconds;
    const double update = qx17::bench::Median(figures.update);
    const double fromPress = qx17::bench::Median(figures.pressed);
    const double shown = qx17::bench::Median(figures.shown);
    const double nullWindow = qx17::bench::Median(figures.nullWindow);
    const double bare = qx17::bench::Median(figures.bare);
    std::printf("medians of %zu repetitions:\n", figures.bare.size());
    std::printf("update through the Win32 window: %s from the click to the box's creation (%s from the press), %s "
                "to the box shown\n",
                FormatSeconds(update).c_str(), FormatSeconds(fromPress).c_str(), FormatSeconds(shown).c_str());
    std::printf("update through the null window: %s\n", FormatSeconds(nullWindow).c_str());
    std::printf("bare loop: %s\n", FormatSeconds(bare).c_str());
    std::printf("update/bare: %.3fx (Win32 window), %.3fx (null window)\n", update / bare, nullWindow / bare);
    std::printf("table: %s\n", qx17::bench::TableLine("update/bare (Win32 window under Wine, instant link)",
                                                       FormatSeconds(update), FormatSeconds(bare), update / bare)
                                   .c_str());
    std::printf("table: %s\n", qx17::bench::TableLine("update to the box shown/bare (Win32 window under Wine)",
                                                       FormatSeconds(shown), FormatSeconds(bare), shown / bare)
                                   .c_str());
    std::printf("table: %s\n", qx17::bench::TableLine("update/bare (null window under Wine, instant link)",
                                                       FormatSeconds(nullWindow), FormatSeconds(bare),
                                                       nullWindow / bare)
                                   .c_str());
    std::fflush(stdout);
    return 0;
}
