// CConsoleWindow: the updater's window on a terminal. The log goes to standard
// output line by line; message boxes (with their caption, the window's title),
// the progress bar and the clock go to standard error. It is used on its
// loop's thread only; CWindowThreadPort carries the update worker's calls
// there. (A run with JSON Lines shows no window: it writes the session's
// events itself.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/console/output.h"
#include "app/dialog/dialog_layout.h"
#include "app/dialog/window_port.h"
#include "app/dialog/window_thread.h"

namespace qx17 {

class CConsoleWindow final : public IWindowPort {
public:
    struct Options {
        // Message boxes wait for Enter on standard input.
        bool waitForEnter = false;
        // The bar and the clock are drawn on standard error, one line redrawn in place.
        bool drawStatus = false;
        // A box waiting for Enter stops waiting once this returns true (the
        // program was asked to end).
        std::function<bool()> stopWaiting;
    };

    // `loop` keeps running while a message box waits for Enter, so the clock
    // keeps going as it does under a modal box. `out` takes the log, `err` the
    // rest. A box goes to `err` even when `out` has gone; log lines that can't
    // be written are dropped, and the update goes on.
    CConsoleWindow(CWindowThread& loop, Options options, std::FILE* out = stdout, std::FILE* err = stderr);
    ~CConsoleWindow() override;
    CConsoleWindow(const CConsoleWindow&) = delete;
    CConsoleWindow& operator=(const CConsoleWindow&) = delete;

    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& title) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    // Timers run in the loop (CWindowThreadPort); nothing to draw for them.
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

    int EndResult() const { return m_nEndResult; }

private:
    void ClearStatus();
    void DrawStatus();
    void WaitForEnter();

    // The program's own outputs for stdout and stderr, shared with the rest
    // of the program; any other file gets one of its own.
    static COutput& OutputFor(std::FILE* file, std::unique_ptr<COutput>& own);
    void WriteErr(std::string_view text);

    CWindowThread& m_loop;
    Options m_options;
    std::unique_ptr<COutput> m_ownOut;
    std::unique_ptr<COutput> m_ownErr;
    COutput& m_out;
    COutput& m_err;
    // The window as the dialog's template creates it (app/dialog/dialog_layout.h).
    std::wstring m_strTitle{kMainDialog.caption};
    std::wstring m_strClock{MainDialogControl(IDC_STATIC_TIME).text};
    int m_nProgressLow = kProgressInitialLow;
    int m_nProgressHigh = kProgressInitialHigh;
    int m_nProgressPos = kProgressInitialLow;
    bool m_bStatusShown = false;
    std::string m_strShownStatus;
    int m_nEndResult = 0;
};

} // namespace qx17
