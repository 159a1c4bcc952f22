/*
 * Stands in for a real window: a port call first updates the matching field, if there is one, then
 * goes through Called, which adds the calling thread, to Record, which files it and runs onCall
 * last. Because of that order a callback finds the new state and the new entry already in place.
 * The fields and lists have no lock, so calls must come from one thread at a time.
 */
#include "tests/support/recording_window.h"

#include <chrono>

namespace qx17::test {

void CRecordingWindow::AppendLog(const std::wstring& line)
{
    Called(CallKind::Log, IDC_LIST_LOG, 0, line);
}

void CRecordingWindow::EnableControl(ControlId id, bool enable)
{
    enabled[id] = enable;
    Called(CallKind::Enable, id, enable ? 1 : 0);
}

void CRecordingWindow::SetProgressRange(int low, int high)
{
    progressLow = low;
    progressHigh = high;
    Called(CallKind::ProgressRange, IDC_PROGRESS, low, std::to_wstring(high));
}

void CRecordingWindow::SetProgressPos(int pos)
{
    Called(CallKind::ProgressPos, IDC_PROGRESS, pos);
}

void CRecordingWindow::SetControlText(ControlId id, const std::wstring& text)
{
    if (id == IDC_STATIC_TIME)
        clock = text;
    Called(CallKind::Text, id, 0, text);
}

void CRecordingWindow::SetTitle(const std::wstring& text)
{
    title = text;
    Called(CallKind::SetTitle, 0, 0, text);
}

std::wstring CRecordingWindow::GetTitle()
{
    // The title is read again after onCall has run, so a callback that sets it changes the answer.
    Called(CallKind::GetTitle, 0, 0, title);
    return title;
}

void CRecordingWindow::SetIcon(int iconId)
{
    Called(CallKind::Icon, iconId, 0);
}

void CRecordingWindow::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    Called(CallKind::Box, 0, 0, text, caption);
}

void CRecordingWindow::SetTimer(int id, unsigned periodMs)
{
    Called(CallKind::SetTimer, id, static_cast<int>(periodMs));
}

void CRecordingWindow::KillTimer(int id)
{
    Called(CallKind::KillTimer, id, 0);
}

std::uint32_t CRecordingWindow::TickCount()
{
    Called(CallKind::Tick, 0, 0);
    if (tickSource)
        return tickSource();
    // Cut to 32 bits, the milliseconds start again at 0 after about 49.7 days, so only the
    // unsigned difference of two ticks means anything.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void CRecordingWindow::EndDialog(int result)
{
    endResult = result;
    Called(CallKind::End, result, 0);
}

std::vector<WindowCall> CRecordingWindow::CallsOf(CallKind kind) const
{
    std::vector<WindowCall> found;
    for (const WindowCall& call : calls) {
        if (call.kind == kind)
            found.push_back(call);
    }
    return found;
}

void CRecordingWindow::Record(const WindowCall& call)
{
    calls.push_back(call);
    if (call.kind == CallKind::Log)
        log.push_back(call.text);
    else if (call.kind == CallKind::ProgressPos)
        progress.push_back(call.value);
    // Called hands in a temporary, not an element of calls, so the reference stays valid even when
    // a callback makes further window calls and the vector grows.
    if (onCall)
        onCall(call);
}

void CRecordingWindow::Called(CallKind kind, int id, int value, const std::wstring& text, const std::wstring& caption)
{
    Record(WindowCall{kind, id, value, text, caption, std::this_thread::get_id()});
}

} // namespace qx17::test
