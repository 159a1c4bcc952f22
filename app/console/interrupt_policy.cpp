#include "app/console/interrupt_policy.h"

#include "app/console/terminal.h"
#include "app/termination_signals.h"

namespace qx17 {

void CInterruptPolicy::OnSignal(int signal)
{
    const std::lock_guard lock(m_mutex);
    if (m_signal == 0)
        m_signal = signal;
    switch (m_stage) {
    case Stage::EndAtOnce:
        m_actions.endAtOnce(m_signal);
        break;
    case Stage::FinishUpdate:
    case Stage::FinishUnit:
        if (!m_bNoted && m_actions.note) {
            m_bNoted = true;
            const std::string name = TerminationSignalName(signal);
            m_actions.note(m_stage == Stage::FinishUpdate
                               ? name + ": the update is in progress; the program will stop when it has ended"
                               : name + ": a unit is being updated; the station will stop when it has ended");
        }
        break;
    case Stage::Waiting:
        if (m_watch != nullptr)
            m_watch->Cancel();
        break;
    }
}

bool CInterruptPolicy::Enter(Stage stage, IHidBusWatch* watch)
{
    const std::lock_guard lock(m_mutex);
    m_stage = stage;
    m_watch = stage == Stage::Waiting ? watch : nullptr;
    if (m_signal == 0)
        return true;
    if (stage == Stage::EndAtOnce)
        m_actions.endAtOnce(m_signal);
    return false;
}

int CInterruptPolicy::Signal() const
{
    const std::lock_guard lock(m_mutex);
    return m_signal;
}

} // namespace qx17
