/*
 * Turns the typed result of a Connect or an update into sentences for the person at the
 * controller. ConnectFailure and UpdateFailure reduce either result to a RunFailure that already
 * carries its advice; FailureLine then joins it with the step's words from the phase table and the
 * reason text. ErasureNote works straight from an UpdateResult, because it needs the outcome and
 * the exchange that gave up. Nothing here keeps state, and the views returned point to string
 * literals.
 */
#include "session/failure_texts.h"

#include "session/phase_words.h"

namespace qx17 {

std::string_view FailureReasonText(FailureCause cause)
{
    switch (cause) {
    case FailureCause::None:
        return "";
    case FailureCause::NoDevice:
        return "no controller in its boot loader was found";
    case FailureCause::NoAccess:
        return "a controller is present but this user may not open it";
    case FailureCause::NoAnswer:
        return "the controller did not answer within the time-out";
    case FailureCause::NotSent:
        return "a report could not be sent to the controller within the time-out";
    case FailureCause::Refused:
        return "the controller refused the request";
    case FailureCause::Nonsense:
        return "the controller's answer made no sense";
    case FailureCause::LeftBus:
        return "the controller left the bus";
    case FailureCause::NotConnected:
        return "no controller was connected";
    case FailureCause::ImageMismatch:
        return "the program's image does not fit the connected controller";
    }
    // Reached only by a value outside the enumeration; without a default label, a compiler can
    // warn when a new cause lacks a text.
    return "";
}

std::string_view FailureAdviceText(FailureCause cause)
{
    switch (cause) {
    case FailureCause::None:
        return "";
    case FailureCause::NoDevice:
        return "put the controller into its boot loader (hold two of its buttons while plugging it in) and try again";
    case FailureCause::NoAccess:
        return ""; // the platform's own: ConnectResult::accessAdvice
    case FailureCause::NoAnswer:
    case FailureCause::NotSent:
        return "check the cable and the hub, plug the controller in again in its boot loader and update again";
    case FailureCause::Refused:
    case FailureCause::Nonsense:
        return "plug the controller in again in its boot loader and update again; if it fails the same way again, "
               "the unit may be faulty";
    case FailureCause::LeftBus:
        return "plug the controller in again in its boot loader and update again; keep it plugged in until the "
               "update completes";
    case FailureCause::NotConnected:
        return "connect the controller again, then update";
    case FailureCause::ImageMismatch:
        return "nothing was erased; use the updater made for this controller";
    }
    return "";
}

RunFailure ConnectFailure(const ConnectResult& result)
{
    // FailureAdviceText is empty for NoAccess, so that cause alone takes the text carried in the
    // result.
    return {SessionPhase::Connect, result.number, result.cause,
            result.cause == FailureCause::NoAccess ? result.accessAdvice : std::string(FailureAdviceText(result.cause))};
}

RunFailure UpdateFailure(const UpdateResult& result)
{
    // A failed image check has no failed phase and number 0, so it becomes a Check failure without
    // a code.
    return {PhaseOfExchange(result.failedPhase), result.number, result.cause, std::string(FailureAdviceText(result.cause))};
}

std::string FailureLine(const RunFailure& failure)
{
    std::string what;
    // With these two causes no greeting was ever sent; any other Connect cause means the greeting
    // itself failed.
    if (failure.phase == SessionPhase::Connect)
        what = failure.cause == FailureCause::NoDevice || failure.cause == FailureCause::NoAccess
                   ? "nothing was updated"
                   : "the controller did not enter its upgrade mode";
    else
        what = "the update failed while " + std::string(PhaseDoing(failure.phase));
    // An erase that gave up with 1694 reads "the update failed while erasing the flash (1694):
    // ...".
    if (failure.code != 0)
        what += " (" + std::to_string(failure.code) + ")";
    return what + ": " + std::string(FailureReasonText(failure.cause)) + "; " + failure.advice;
}

std::string_view ErasureNote(const UpdateResult& result)
{
    // Tests the phase before the switch dereferences it; a failure without one came before the
    // erase.
    if (result.outcome != UpdateOutcome::Failed || !result.failedPhase)
        return "";
    switch (*result.failedPhase) {
    case ExchangePhase::Start:
        return "";
    case ExchangePhase::Erase:
        // A refused or unsent erase code erased nothing; one whose answer was
        // lost may have been carried out.
        if (result.cause == FailureCause::NoAnswer || result.cause == FailureCause::Nonsense ||
            result.cause == FailureCause::LeftBus)
            return "the controller may have been erased: update it again before you use it";
        return "";
    // Data starts only after an accepted erase, so even a failure on the first report leaves the
    // old firmware gone.
    case ExchangePhase::Data:
        return "the controller was erased and holds only part of its firmware: update it again before you use it";
    case ExchangePhase::Version:
    case ExchangePhase::End:
        // Both steps follow the last accepted data report, so they share the text below.
        break;
    }
    return "the firmware was written but the update was not closed: update the controller again before you use it";
}

} // namespace qx17
