// CWin32UpdaterWindow: the updater's window on Windows, dialog template 102
// run with DialogBoxParamW. It carries out the window port's operations with
// the controls' own messages on the dialog's thread; a call from the update
// worker is queued, the dialog's thread is woken with a private message to
// carry it out, and the worker waits until it has been.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/updater_app.h"
#include "app/updater_dialog.h"
#include "app/win32/win32_api.h"
#include "app/window_port.h"

namespace qx17 {

class CWin32UpdaterWindow final : public IWindowPort {
public:
    // `app` has picked the HID platform. The window is used on the thread that
    // calls Run.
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
    struct Call {
        std::function<void()> run;
        bool finished = false;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnCommand(WORD id, WORD code);
    void OnPaint();

    // Runs `run` on the dialog's thread and returns once it has run; dropped
    // once the dialog has closed.
    void OnDialogThread(const std::function<void()>& run);
    void RunQueuedCalls();
    // Releases every worker still waiting; later calls are dropped.
    void StopQueue();

    HWND Item(ControlId id) const { return ::GetDlgItem(m_hDlg, id); }

    HINSTANCE m_hInstance;
    const CQX17UpdaterApp& m_app;
    HICON m_hIcon = nullptr;
    HWND m_hDlg = nullptr;
    DWORD m_dwThreadId = 0;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;

    std::mutex m_mutex;
    std::condition_variable m_callFinished;
    std::deque<std::shared_ptr<Call>> m_calls;
    bool m_bWakePosted = false;
    bool m_bStopped = false;
};

} // namespace qx17
