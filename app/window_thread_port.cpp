/*
 * Each operation is wrapped in a lambda and handed to the loop, which runs it on the window's
 * thread. The lambdas passed to OnWindowThread may capture the caller's arguments by reference,
 * because Invoke returns only once the call has run or been dropped. Progress positions from other
 * threads are queued without waiting, and timer expiries come back through the loop to the
 * handler.
 */
#include "app/window_thread_port.h"

#include <chrono>

namespace qx17 {

CWindowThreadPort::CWindowThreadPort(IWindowPort& window, CWindowThread& loop, Positions positions)
    : m_window(window)
    , m_loop(loop)
    , m_positions(positions)
{
}

void CWindowThreadPort::AppendLog(const std::wstring& line)
{
    OnWindowThread([&] { m_window.AppendLog(line); });
}

void CWindowThreadPort::EnableControl(ControlId id, bool enable)
{
    OnWindowThread([&] { m_window.EnableControl(id, enable); });
}

bool CWindowThreadPort::IsControlEnabled(ControlId id)
{
    return OnWindowThread([&] { return m_window.IsControlEnabled(id); });
}

void CWindowThreadPort::SetProgressRange(int low, int high)
{
    OnWindowThread([&] { m_window.SetProgressRange(low, high); });
}

void CWindowThreadPort::SetProgressPos(int pos)
{
    if (m_loop.IsOwnerThread()) {
        m_window.SetProgressPos(pos);
        return;
    }
    // The worker moves the bar after every data report; waiting for the window
    // each time would make the window's pace the download's.
    auto show = [this, pos] { m_window.SetProgressPos(pos); };
    if (m_positions == Positions::Latest)
        m_loop.PostLatest(show);
    else
        m_loop.Post(show);
}

void CWindowThreadPort::SetControlText(ControlId id, const std::wstring& text)
{
    OnWindowThread([&] { m_window.SetControlText(id, text); });
}

void CWindowThreadPort::SetTitle(const std::wstring& title)
{
    OnWindowThread([&] { m_window.SetTitle(title); });
}

std::wstring CWindowThreadPort::GetTitle()
{
    return OnWindowThread([&] { return m_window.GetTitle(); });
}

void CWindowThreadPort::SetIcon(int iconId)
{
    OnWindowThread([&] { m_window.SetIcon(iconId); });
}

void CWindowThreadPort::MessageBox(const std::wstring& text, const std::wstring& caption)
{
    OnWindowThread([&] { m_window.MessageBox(text, caption); });
}

void CWindowThreadPort::SetTimer(int id, unsigned periodMs)
{
    // Both timers are set in one call, so no expiry can come between them. A period of 0 reaches
    // the window as it is, while the loop raises it to 1 ms.
    OnWindowThread([&] {
        m_window.SetTimer(id, periodMs);
        // This callback outlives the call, so it copies the ID; the port must exist for as long as
        // the timer runs. The handler is looked up at each expiry, and without one the expiry is
        // ignored.
        m_loop.SetTimer(id, std::chrono::milliseconds(periodMs), [this, id] {
            if (m_timerHandler)
                m_timerHandler(id);
        });
    });
}

void CWindowThreadPort::KillTimer(int id)
{
    OnWindowThread([&] {
        m_loop.KillTimer(id);
        m_window.KillTimer(id);
    });
}

std::uint32_t CWindowThreadPort::TickCount()
{
    return OnWindowThread([&] { return m_window.TickCount(); });
}

void CWindowThreadPort::EndDialog(int result)
{
    OnWindowThread([&] { m_window.EndDialog(result); });
}

} // namespace qx17
