/*
 * Turns each kind of ending into its word, its usual exit status and the way a summary counts it,
 * through one table indexed by the kind's number. A status object keeps just its kind and exit
 * status; the word and the tally are looked up at each call. The two factory functions supply
 * their own exit status, since it depends on a signal or on how the units fared.
 */
#include "app/console/run_status.h"

#include <array>

#include "app/signals/termination_signals.h"

namespace qx17 {

namespace {

struct StatusRow {
    std::string_view word;
    int exitStatus;
    CRunStatus::Tally tally;
};

using Tally = CRunStatus::Tally;

// In the order of CRunStatus::Kind.
constexpr std::array<StatusRow, static_cast<std::size_t>(CRunStatus::Kind::AllEnded) + 1> kStatuses{{
    {"completed", kExitCompleted, Tally::Completed},
    {"connected", kExitCompleted, Tally::Completed},
    {"skipped", kExitCompleted, Tally::Skipped},
    {"update-failed", kExitUpdateFailed, Tally::Failed},
    {"no-device", kExitNoDevice, Tally::Failed},
    {"not-in-upgrade-mode", kExitNotInUpgradeMode, Tally::Failed},
    {"update-not-possible", kExitUpdateNotPossible, Tally::Failed},
    {"declined", kExitDeclined, Tally::Failed},
    {"listed", kExitCompleted, Tally::None},
    {"version", kExitCompleted, Tally::None},
    {"info", kExitCompleted, Tally::None},
    {"image-not-good", kExitUpdateNotPossible, Tally::None},
    {"timed-out", kExitNoDevice, Tally::None},
    {"several-controllers", kExitSeveralControllers, Tally::None},
    {"usage-error", kExitUsage, Tally::None},
    {"setting-error", kExitUsage, Tally::None},
    {"platform-error", kExitUsage, Tally::None},
    {"record-error", kExitUsage, Tally::None},
    {"log-error", kExitUsage, Tally::None},
    {"trace-error", kExitUsage, Tally::None},
    {"interrupted", kExitUsage, Tally::None},
    {"station-ended", kExitCompleted, Tally::None},
    {"all-ended", kExitCompleted, Tally::None},
}};

// A row out of place still compiles and gives a kind another's word and status. A row too few
// compiles as well: the last kind then gets an empty word, exit status 0 and Tally::Completed.
const StatusRow& Row(CRunStatus::Kind kind)
{
    return kStatuses.at(static_cast<std::size_t>(kind));
}

} // namespace

CRunStatus::CRunStatus(Kind kind) : m_kind(kind), m_nExit(Row(kind).exitStatus) {}

CRunStatus CRunStatus::Interrupted(int signal)
{
    return {Kind::Interrupted, ExitStatusForSignal(signal)};
}

// The word still comes from the kind's row: StationEnded with allDone false says "station-ended"
// but exits with 1, not the row's 0.
CRunStatus CRunStatus::UnitsEnded(Kind kind, bool allDone)
{
    return {kind, allDone ? kExitCompleted : kExitUpdateFailed};
}

std::string_view CRunStatus::Word() const
{
    return Row(m_kind).word;
}

CRunStatus::Tally CRunStatus::Counted() const
{
    return Row(m_kind).tally;
}

} // namespace qx17
