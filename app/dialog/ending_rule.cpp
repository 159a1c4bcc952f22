#include "app/dialog/ending_rule.h"

#include <csignal>

#include "session/update_session.h"

namespace qx17 {

EndingDecision DecideEnding(SessionActivity activity, EndingRequest request)
{
    switch (activity) {
    case SessionActivity::Idle:
    case SessionActivity::Connecting:
        // Nothing is written to the controller yet: ending now leaves it as it was.
        return {EndingAnswer::EndNow, {}};
    case SessionActivity::WaitingForDevice:
        if (request == EndingRequest::WindowClose)
            return {EndingAnswer::EndNow, {}};
        return {EndingAnswer::StopWaiting, {}};
    case SessionActivity::Updating:
    case SessionActivity::UnitRunning:
        // A controller cut off while its flash is being written is left
        // without a working firmware. A person at the window who presses
        // Close is told nothing and can press it again once the update has
        // ended; a signal or the end of the session can't wait for that, so
        // the program ends on its own once the update is over.
        if (request == EndingRequest::WindowClose)
            return {EndingAnswer::Refuse, {}};
        if (activity == SessionActivity::UnitRunning)
            return {EndingAnswer::AfterUpdate, "a unit is being updated; the station will stop when it has ended"};
        return {EndingAnswer::AfterUpdate, "the update is in progress; the program will stop when it has ended"};
    }
    return {EndingAnswer::EndNow, {}};
}

EndingRequest EndingRequestForSignal(int signal)
{
    return signal == SIGINT ? EndingRequest::Interrupt : EndingRequest::SessionEnd;
}

SessionActivity WindowSessionActivity(const CUpdateSession& session)
{
    // "Connect" runs on the window's own thread, so a request never meets it.
    return session.WorkerRunning() ? SessionActivity::Updating : SessionActivity::Idle;
}

} // namespace qx17
