#include "app/dialog/window_thread_port.h"

#include <chrono>

namespace qx17 {

CWindowThreadPort::CWindowThreadPort(IWindowPort& window, CWindowThread& loop, Positions positions)
    : CWindowHandOff(window, loop.Calls(), positions)
    , m_loop(loop)
{
}

void CWindowThreadPort::SetTimer(int id, unsigned periodMs)
{
    CWindowHandOff::SetTimer(id, periodMs);
    RunOrPost([this, id, periodMs] {
        m_loop.SetTimer(id, std::chrono::milliseconds(periodMs), [this, id] {
            if (m_timerHandler)
                m_timerHandler(id);
        });
    });
}

void CWindowThreadPort::KillTimer(int id)
{
    RunOrPost([this, id] { m_loop.KillTimer(id); });
    CWindowHandOff::KillTimer(id);
}

} // namespace qx17
