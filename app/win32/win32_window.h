// CWin32UpdaterWindow: the updater's window on Windows, dialog template 102
// run with DialogBoxParamW. It carries out the window port's operations with
// the controls' own messages on the dialog's thread; the update worker's calls
// reach it through a CWindowHandOff over a CWindowCallQueue that wakes the
// dialog's thread with a private message: the calls that answer nothing are
// posted, the box and the queries waited for.
//
// The end of the Windows session is a request to end like any other: the
// ending rule (app/dialog/ending_rule.h) answers it. While an update runs the window
// answers WM_QUERYENDSESSION with FALSE and gives the system its reason with
// ShutdownBlockReasonCreate; when the session ends all the same, it waits for
// the update's end before it lets the system go on.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog/ending_rule.h"
#include "app/assembly/updater_app.h"
#include "app/dialog/updater_dialog.h"
#include "app/win32/win32_api.h"
#include "app/dialog/window_call_queue.h"
#include "app/dialog/window_hand_off.h"
#include "app/dialog/window_port.h"

namespace qx17 {

class CWin32UpdaterWindow final : public CWindowHandOff {
public:
    // `app` has picked the HID platform. The window is made and used on the
    // thread that calls Run. `timings` are the dialog's (a benchmark shortens
    // the pause after a completed update).
    CWin32UpdaterWindow(HINSTANCE instance, const CQX17UpdaterApp& app, DialogTimings timings = {});
    ~CWin32UpdaterWindow() override;
    CWin32UpdaterWindow(const CWin32UpdaterWindow&) = delete;
    CWin32UpdaterWindow& operator=(const CWin32UpdaterWindow&) = delete;

    // Runs the dialog modally until it closes; returns its end result, or -1
    // when it could not be created.
    INT_PTR Run();

private:
    // The window port's calls carried out with the controls' messages; the
    // dialog's thread only (the hand-off brings other threads' calls there).
    // Once the dialog has closed they do nothing.
    class CControls final : public IWindowPort {
    public:
        explicit CControls(CWin32UpdaterWindow& window)
            : m_window(window)
        {
        }

        void AppendLog(const std::wstring& line) override;
        void EnableControl(ControlId id, bool enable) override;
        void SetProgressRange(int low, int high) override;
        void SetProgressPos(int pos) override;
        void SetControlText(ControlId id, const std::wstring& text) override;
        void SetTitle(const std::wstring& title) override;
        std::wstring GetTitle() override;
        void SetIcon(int iconId) override;
        void MessageBox(const std::wstring& text, const std::wstring& caption) override;
        void SetTimer(int id, unsigned periodMs) override;
        void KillTimer(int id) override;
        // The system's tick count: any thread may read it.
        std::uint32_t TickCount() override;
        void EndDialog(int result) override;

    private:
        HWND Dialog() const { return m_window.m_hDlg; }

        CWin32UpdaterWindow& m_window;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnCommand(WORD id, WORD code);
    // The log list's context menu, at `position` as WM_CONTEXTMENU gives it.
    // It works during an update too: the support log takes lines from the
    // worker while it is copied or saved.
    void OnLogContextMenu(LPARAM position);
    void CopyLog();
    void SaveLog();
    // A box, over the dialog and with its title, for a command that failed.
    void ShowCommandFailure(const std::wstring& text);
    void OnPaint();
    BOOL OnQueryEndSession();
    void OnEndSession(bool ending);

    // What the session is doing, for the ending rule.
    SessionActivity Activity() const;
    // Gives the system the reason that the session can't end while an update
    // runs, and takes it back once it has ended; on the dialog's thread, after
    // anything that may start or end an update.
    void UpdateSessionEndBlock();
    // Serves the dialog's messages until the update's worker has returned.
    void ServeUntilUpdateEnded();

    // On the dialog's thread: the worker's queued calls, and the drain timer
    // for a position held back.
    void DrainCalls();

    HWND Item(ControlId id) const { return ::GetDlgItem(m_hDlg, id); }

    // Under Wine a control draws itself at once when its contents change (the
    // list and its scroll bar at each line, a static at each text, the bar at
    // each position), and each drawing waits for the X server. Such a control
    // stops drawing until the dialog's thread has carried out the calls at
    // hand; a posted WM_QX17_REDRAW then draws it once, however much it took
    // meanwhile. Not the buttons: a control that does not draw is not visible
    // to the system either, and a click on a button held so would go past it
    // (a subclass of their own draws them later instead).
    void HoldRedraw(HWND control);
    void RedrawHeld();

    HINSTANCE m_hInstance;
    const CQX17UpdaterApp& m_app;
    const DialogTimings m_timings;
    HICON m_hIcon = nullptr;
    HWND m_hDlg = nullptr;
    // Whether the window holds the session's end up with a reason given.
    bool m_bBlockingSessionEnd = false;
    // The session is ending with an update running: its boxes are not shown,
    // as nobody may be there to answer them.
    bool m_bSessionEnding = false;
    // The dialog, for the worker's wake-ups; null before and after it runs.
    std::atomic<HWND> m_hWake{nullptr};
    // The controls whose drawing waits for WM_QX17_REDRAW.
    std::vector<HWND> m_heldRedraw;
    CControls m_controls{*this};
    // The worker's calls; it outlives the dialog, whose worker uses it.
    CWindowCallQueue m_calls;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;
};

} // namespace qx17
