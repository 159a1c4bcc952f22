// A window for tests and benchmarks, with no pixels: every call of the window
// port is carried out on the state a real window would show (which controls
// are enabled, the title, the clock, the bar, the dialog's end), the title is
// answered from it, the tick count from a steady clock, and every call is
// recorded with the thread it ran on. It is meant to sit behind a
// CWindowThreadPort whose loop the test thread owns, so that the worker's
// calls reach it the way they reach a real window.
//
// A fake window derives from it and overrides only what it does otherwise:
// Record to keep less (a benchmark's window that keeps nothing) or other
// things, a call to answer otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog/dialog_layout.h"
#include "app/dialog/window_port.h"

namespace qx17::test {

enum class CallKind { Log, Enable, ProgressRange, ProgressPos, Text, SetTitle, GetTitle, Icon, Box, SetTimer, KillTimer,
                      Tick, End };

struct WindowCall {
    CallKind kind;
    int id = 0;    // control or timer ID, end result
    int value = 0; // enable flag, progress position or low limit, timer period
    std::wstring text; // the log line, control text, title or box text; the bar's high limit
    std::wstring caption;
    std::thread::id thread;
};

class CRecordingWindow : public IWindowPort {
public:
    // Called after each call has been recorded, on the window's thread; a test
    // uses it to act at a chosen moment of the update (the worker waits for
    // the window only in a box or a query: other calls are posted).
    std::function<void(const WindowCall&)> onCall;
    // The tick count the window reports; a steady clock unless a test sets it.
    std::function<std::uint32_t()> tickSource;

    // What Record keeps.
    std::vector<WindowCall> calls;
    std::vector<std::wstring> log;
    std::vector<int> progress; // every SetProgressPos, in order

    // What the window shows, from its template on.
    std::map<int, bool> enabled = [] {
        std::map<int, bool> states;
        for (const ControlLayout& control : kMainDialogControls)
            states.emplace(control.id, control.enabled);
        return states;
    }();
    std::wstring title{kMainDialog.caption};
    std::wstring clock{MainDialogControl(IDC_STATIC_TIME).text};
    int progressLow = kProgressInitialLow;
    int progressHigh = kProgressInitialHigh;
    int endResult = 0;

    void AppendLog(const std::wstring& line) override;
    void EnableControl(ControlId id, bool enable) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void SetControlText(ControlId id, const std::wstring& text) override;
    void SetTitle(const std::wstring& text) override;
    std::wstring GetTitle() override;
    void SetIcon(int iconId) override;
    void MessageBox(const std::wstring& text, const std::wstring& caption) override;
    void SetTimer(int id, unsigned periodMs) override;
    void KillTimer(int id) override;
    std::uint32_t TickCount() override;
    void EndDialog(int result) override;

    std::vector<WindowCall> CallsOf(CallKind kind) const;

protected:
    // Every call comes here once the window's state has changed, on the
    // thread it was made on: it keeps the call (calls, and the log's lines
    // and the bar's positions apart) and then runs onCall.
    virtual void Record(const WindowCall& call);

private:
    void Called(CallKind kind, int id, int value, const std::wstring& text = {}, const std::wstring& caption = {});
};

} // namespace qx17::test
