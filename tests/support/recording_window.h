// A window for the dialog's tests: it keeps the state a real window would show
// and records every call, with the thread it ran on. It is meant to sit behind
// a CWindowThreadPort whose loop the test thread owns, so that the worker's
// calls reach it the way they reach a real window.
#pragma once

#include <chrono>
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
    std::wstring text;
    std::wstring caption;
    std::thread::id thread;
};

class CRecordingWindow final : public IWindowPort {
public:
    // Called after each call has been recorded, on the window's thread; a test
    // uses it to act at a chosen moment of the update (the worker waits for
    // the window only in a box or a query: other calls are posted).
    std::function<void(const WindowCall&)> onCall;
    // The tick count the window reports; a steady clock unless a test sets it.
    std::function<std::uint32_t()> tickSource;

    std::vector<WindowCall> calls;
    std::vector<std::wstring> log;
    std::vector<int> progress; // every SetProgressPos, in order
    // As the dialog's template creates the window.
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

    void AppendLog(const std::wstring& line) override
    {
        log.push_back(line);
        Record({CallKind::Log, IDC_LIST_LOG, 0, line, {}, {}});
    }
    void EnableControl(ControlId id, bool enable) override
    {
        enabled[id] = enable;
        Record({CallKind::Enable, id, enable ? 1 : 0, {}, {}, {}});
    }
    void SetProgressRange(int low, int high) override
    {
        progressLow = low;
        progressHigh = high;
        Record({CallKind::ProgressRange, IDC_PROGRESS, low, std::to_wstring(high), {}, {}});
    }
    void SetProgressPos(int pos) override
    {
        progress.push_back(pos);
        Record({CallKind::ProgressPos, IDC_PROGRESS, pos, {}, {}, {}});
    }
    void SetControlText(ControlId id, const std::wstring& text) override
    {
        if (id == IDC_STATIC_TIME)
            clock = text;
        Record({CallKind::Text, id, 0, text, {}, {}});
    }
    void SetTitle(const std::wstring& text) override
    {
        title = text;
        Record({CallKind::SetTitle, 0, 0, text, {}, {}});
    }
    std::wstring GetTitle() override
    {
        Record({CallKind::GetTitle, 0, 0, title, {}, {}});
        return title;
    }
    void SetIcon(int iconId) override { Record({CallKind::Icon, iconId, 0, {}, {}, {}}); }
    void MessageBox(const std::wstring& text, const std::wstring& caption) override
    {
        Record({CallKind::Box, 0, 0, text, caption, {}});
    }
    void SetTimer(int id, unsigned periodMs) override
    {
        Record({CallKind::SetTimer, id, static_cast<int>(periodMs), {}, {}, {}});
    }
    void KillTimer(int id) override { Record({CallKind::KillTimer, id, 0, {}, {}, {}}); }
    std::uint32_t TickCount() override
    {
        Record({CallKind::Tick, 0, 0, {}, {}, {}});
        if (tickSource)
            return tickSource();
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void EndDialog(int result) override
    {
        endResult = result;
        Record({CallKind::End, result, 0, {}, {}, {}});
    }

    std::vector<WindowCall> CallsOf(CallKind kind) const
    {
        std::vector<WindowCall> found;
        for (const WindowCall& call : calls) {
            if (call.kind == kind)
                found.push_back(call);
        }
        return found;
    }

private:
    void Record(WindowCall call)
    {
        call.thread = std::this_thread::get_id();
        calls.push_back(call);
        // A copy: the hook may make calls of its own, which move the records.
        if (onCall)
            onCall(WindowCall(calls.back()));
    }
};

} // namespace qx17::test
