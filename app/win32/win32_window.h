// CWin32UpdaterWindow: the updater's window on Windows, dialog template 102
// run with DialogBoxParamW. It carries out the window port's operations with
// the controls' own messages on the dialog's thread; the update worker's calls
// go through a CWindowCallQueue that wakes the dialog's thread with a private
// message: the bar's position is posted, every other call waited for.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/updater_app.h"
#include "app/updater_dialog.h"
#include "app/win32/win32_api.h"
#include "app/window_call_queue.h"
#include "app/window_port.h"

namespace qx17 {

class CWin32UpdaterWindow final : public IWindowPort {
public:
    // `app` has picked the HID platform. The window is made and used on the
    // thread that calls Run.
    CWin32UpdaterWindow(HINSTANCE instance, const CQX17UpdaterApp& app);
    ~CWin32UpdaterWindow() override;
    CWin32UpdaterWindow(const CWin32UpdaterWindow&) = delete;
    CWin32UpdaterWindow& operator=(const CWin32UpdaterWindow&) = delete;

    // Runs the dialog modally until it closes; returns its end result, or -1
    // when it could not be created.
    INT_PTR Run();

    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    bool IsControlEnabled(ControlId id) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnCommand(WORD id, WORD code);
    void OnPaint();

    // Runs `run` on the dialog's thread and returns once it has run; dropped
    // once the dialog has closed.
    void OnDialogThread(const std::function<void()>& run);
    // On the dialog's thread: the worker's queued calls, and the drain timer
    // for a position held back.
    void DrainCalls();

    HWND Item(ControlId id) const { return ::GetDlgItem(m_hDlg, id); }

    HINSTANCE m_hInstance;
    const CQX17UpdaterApp& m_app;
    HICON m_hIcon = nullptr;
    HWND m_hDlg = nullptr;
    // The dialog, for the worker's wake-ups; null before and after it runs.
    std::atomic<HWND> m_hWake{nullptr};
    // The worker's calls; it outlives the dialog, whose worker uses it.
    CWindowCallQueue m_calls;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;
};

} // namespace qx17
