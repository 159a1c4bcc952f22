// How a run of the console program, or one unit of it, ended: one value that
// carries its word (the JSON Lines', the records' and the text lines'), its
// exit status, and how a summary counts it. Statuses are compared as values,
// never as text.
#pragma once

#include <string_view>

namespace qx17 {

// Exit statuses; the help text and the README list them.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitUpdateFailed = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitNotInUpgradeMode = 4,
    kExitUpdateNotPossible = 5,
    kExitDeclined = 6,
    // Several controllers, or several that --device names, and none chosen:
    // apart from a mistyped command line, so that a station's script can tell
    // "choose one" from "fix the call".
    kExitSeveralControllers = 7,
};

class CRunStatus {
public:
    enum class Kind {
        // A unit's end.
        Completed,
        Connected, // --connect-only
        Skipped,   // --skip-current: it already had the image's version
        UpdateFailed,
        NoDevice,
        NotInUpgradeMode,
        UpdateNotPossible,
        Declined,
        // A run's own end.
        Listed,
        Version,
        Info,
        ImageNotGood,
        TimedOut,
        SeveralControllers,
        UsageError,
        SettingError,
        PlatformError,
        RecordError,
        LogError,
        TraceError,
        Interrupted,
        StationEnded,
        AllEnded, // the last: run_status.cpp's table follows this order
    };
    // How a summary counts a unit that ended so; None for a run's own end.
    enum class Tally { Completed, Failed, Skipped, None };

    // The status with its usual exit status. Interrupted and the two endings
    // of several units take theirs from the functions below.
    CRunStatus(Kind kind);
    // Ended by `signal` before an update began (128 + its number).
    static CRunStatus Interrupted(int signal);
    // The end of a station or of --all: exit 1 when a unit failed or was left out.
    static CRunStatus UnitsEnded(Kind kind, bool allDone);

    Kind GetKind() const { return m_kind; }
    std::string_view Word() const;
    int Exit() const { return m_nExit; }
    Tally Counted() const;

    bool operator==(Kind kind) const { return m_kind == kind; }

private:
    CRunStatus(Kind kind, int exitStatus) : m_kind(kind), m_nExit(exitStatus) {}

    Kind m_kind;
    int m_nExit;
};

} // namespace qx17
