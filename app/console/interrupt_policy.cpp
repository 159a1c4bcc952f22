/*
 * Decides under one mutex what a termination signal does at the program's current stage. The
 * program moves the stage with Enter and Leaving; OnSignal translates it into an activity, asks
 * DecideEnding and acts on the answer by ending the program, writing a note or cancelling the bus
 * watch. The first signal is remembered, so that a later Enter returns false and its caller knows
 * to end.
 */
#include "app/console/interrupt_policy.h"

#include <string_view>

#include "app/console/terminal.h"
#include "app/signals/termination_signals.h"

namespace qx17 {

namespace {

constexpr std::string_view kSeveralUnitsReason =
    "units are being updated; no new one starts, and the program will stop when every one has ended";

SessionActivity ActivityOf(CInterruptPolicy::Stage stage)
{
    switch (stage) {
    case CInterruptPolicy::Stage::EndAtOnce:
        return SessionActivity::Idle;
    case CInterruptPolicy::Stage::FinishUpdate:
        return SessionActivity::Updating;
    case CInterruptPolicy::Stage::FinishUnit:
    case CInterruptPolicy::Stage::FinishUnits:
        return SessionActivity::UnitRunning;
    case CInterruptPolicy::Stage::Waiting:
        return SessionActivity::WaitingForDevice;
    }
    return SessionActivity::Idle;
}

} // namespace

void CInterruptPolicy::OnSignal(int signal)
{
    // The lock stays held while the actions run and the mutex isn't recursive, so neither action
    // may call back into the policy.
    const std::lock_guard lock(m_mutex);
    if (m_signal == 0)
        m_signal = signal;
    const EndingDecision decision = DecideEnding(ActivityOf(m_stage), EndingRequestForSignal(signal));
    switch (decision.answer) {
    case EndingAnswer::EndNow:
        // The first signal is passed on, not the one at hand: if 2 came during an update and 15
        // comes after Leaving, the program ends with 2.
        m_actions.endAtOnce(m_signal);
        break;
    case EndingAnswer::AfterUpdate:
        if (m_stage == Stage::FinishUnits && m_watch != nullptr)
            m_watch->Cancel(); // no new unit is waited for
        if (!m_bNoted && m_actions.note) {
            m_bNoted = true;
            const std::string reason =
                m_stage == Stage::FinishUnits ? std::string(kSeveralUnitsReason) : std::string(decision.reason);
            m_actions.note(std::string(TerminationSignalName(signal)) + ": " + reason);
        }
        break;
    case EndingAnswer::StopWaiting:
        if (m_watch != nullptr)
            m_watch->Cancel();
        break;
    case EndingAnswer::Refuse:
        break;
    }
}

bool CInterruptPolicy::Enter(Stage stage, IHidBusWatch* watch)
{
    const std::lock_guard lock(m_mutex);
    m_stage = stage;
    // The other stages keep no watch, so a later signal can't cancel one that its owner has since
    // destroyed.
    m_watch = stage == Stage::Waiting || stage == Stage::FinishUnits ? watch : nullptr;
    if (m_signal == 0)
        return true;
    // The signal that came before is asked again of the new stage; only a
    // stage where it ends the program at once carries it out here.
    if (DecideEnding(ActivityOf(stage), EndingRequestForSignal(m_signal)).answer == EndingAnswer::EndNow)
        m_actions.endAtOnce(m_signal);
    return false;
}

void CInterruptPolicy::Leaving()
{
    const std::lock_guard lock(m_mutex);
    m_stage = Stage::EndAtOnce;
    m_watch = nullptr;
}

int CInterruptPolicy::Signal() const
{
    const std::lock_guard lock(m_mutex);
    return m_signal;
}

} // namespace qx17
