#include "app/dialog/window_hand_off.h"

#include <type_traits>
#include <utility>

namespace qx17 {

CWindowHandOff::CWindowHandOff(IWindowPort& window, CWindowCallQueue& calls, Positions positions, Ticks ticks)
    : m_window(window)
    , m_calls(calls)
    , m_positions(positions)
    , m_ticks(ticks)
{
}

bool CWindowHandOff::RunOrPost(std::function<void()> call)
{
    if (m_calls.IsWindowThread()) {
        call();
        return true;
    }
    return m_calls.Post(std::move(call));
}

template <typename Ask>
auto CWindowHandOff::Query(const Ask& ask)
{
    using Result = std::invoke_result_t<const Ask&>;
    if (m_calls.IsWindowThread())
        return ask();
    Result result{};
    m_calls.Invoke([&] { result = ask(); });
    return result;
}

// The posted calls take copies of their arguments: the caller has gone on by
// the time they run.

void CWindowHandOff::AppendLog(const std::wstring& line)
{
    RunOrPost([&window = m_window, line] { window.AppendLog(line); });
}

void CWindowHandOff::EnableControl(ControlId id, bool enable)
{
    RunOrPost([&window = m_window, id, enable] { window.EnableControl(id, enable); });
}

void CWindowHandOff::SetProgressRange(int low, int high)
{
    RunOrPost([&window = m_window, low, high] { window.SetProgressRange(low, high); });
}

void CWindowHandOff::SetProgressPos(int pos)
{
    if (m_calls.IsWindowThread()) {
        m_window.SetProgressPos(pos);
        return;
    }
    auto show = [&window = m_window, pos] { window.SetProgressPos(pos); };
    if (m_positions == Positions::Latest)
        m_calls.PostLatest(show);
    else
        m_calls.Post(show);
}

void CWindowHandOff::SetControlText(ControlId id, const std::wstring& text)
{
    RunOrPost([&window = m_window, id, text] { window.SetControlText(id, text); });
}

void CWindowHandOff::SetTitle(const std::wstring& title)
{
    RunOrPost([&window = m_window, title] { window.SetTitle(title); });
}

std::wstring CWindowHandOff::GetTitle()
{
    return Query([&] { return m_window.GetTitle(); });
}

void CWindowHandOff::SetIcon(int iconId)
{
    RunOrPost([&window = m_window, iconId] { window.SetIcon(iconId); });
}

void CWindowHandOff::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    // The box's own loop on the window's thread keeps draining the queue, so
    // the calls of other threads still reach the window while it is open.
    if (m_calls.IsWindowThread()) {
        m_window.MessageBox(text, caption);
        return;
    }
    m_calls.Invoke([&] { m_window.MessageBox(text, caption); });
}

void CWindowHandOff::TitledMessageBox(const std::wstring& text)
{
    const auto show = [&] { m_window.MessageBox(text, BoxCaption(m_window.GetTitle())); };
    if (m_calls.IsWindowThread()) {
        show();
        return;
    }
    m_calls.Invoke(show);
}

void CWindowHandOff::SetTimer(int id, unsigned periodMs)
{
    RunOrPost([&window = m_window, id, periodMs] { window.SetTimer(id, periodMs); });
}

void CWindowHandOff::KillTimer(int id)
{
    RunOrPost([&window = m_window, id] { window.KillTimer(id); });
}

std::uint32_t CWindowHandOff::TickCount()
{
    if (m_ticks == Ticks::AnyThread)
        return m_window.TickCount();
    return Query([&] { return m_window.TickCount(); });
}

void CWindowHandOff::EndDialog(int result)
{
    RunOrPost([&window = m_window, result] { window.EndDialog(result); });
}

} // namespace qx17
