// CReport: what a run of the console program says, in one place. The session's
// events and the runs' steps come in here, are made what a person or a
// program reads (a unit's progress normalised once: rising, ending at 1000,
// with its step), and go out in the run's form: JSON Lines on standard output,
// or text (the log on standard output; boxes, notes and, on a terminal, the
// bar or the board of units redrawn on standard error, elsewhere a line per
// step), and with --log the support log of every unit. Nothing is written on
// the caller's thread: CWriter threads write it, so that a reader that stalls
// never holds up an update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console/controllers.h"
#include "app/console/run_outcome.h"
#include "session/update_session.h"

namespace qx17 {

class CLogFile;
class CScreen;
class CUnitReport;
class CUnitView;
class CWriter;
class IRunForm;
class IUnitForm;
struct Channel;

// What a run waits for; the JSON word is its `waiting` object's `for`. The
// words of this and the two enums below are tables in their order (report.cpp).
enum class WaitingFor {
    Controller, // "controller": one controller to update (--wait)
    NextUnit,   // "next-unit": a station's next unit
    Units,      // "units": any number of units (--station --parallel)
};
std::string_view WaitingWord(WaitingFor what);

struct Waiting {
    WaitingFor what = WaitingFor::Controller;
    std::optional<std::string> device;  // --device
    std::optional<std::uint32_t> seconds; // the limit; none waits for ever
};

// The kinds of `error` objects.
enum class ErrorKind { Usage, Setting, Platform, SeveralControllers, TimedOut, NoDevice, Record, Log, Trace };
std::string_view ErrorWord(ErrorKind kind);

// How a run of several units ended; the summary's `ending`.
enum class Ending { AllEnded, Interrupted, TimedOut, NoDevice, SeveralControllers, PlatformError, RecordError };
std::string_view EndingWord(Ending ending);

struct UnitCounts {
    std::size_t completed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;    // already at the image's version (--skip-current)
    std::size_t notStarted = 0; // found, but left waiting when the run stopped
    std::size_t Units() const { return completed + failed + skipped + notStarted; }
};

class CReport {
public:
    struct Setup {
        bool json = false;
        // Standard error can redraw lines in place (a terminal that takes the
        // control sequences).
        bool statusLine = false;
        // Without a terminal: no line per step on standard error.
        bool quiet = false;
        // Units run side by side (--all, --station --parallel): each unit's
        // text lines carry its name, and a terminal shows a board of them.
        bool several = false;
        // What the summary line says ended: "Station", "All"; empty for a
        // run of one unit.
        std::string runName;
        // Boxes wait for Enter on standard input (a terminal, no --yes).
        bool waitForEnter = false;
        // A box waiting for Enter stops waiting once this returns true.
        std::function<bool()> stopWaiting;
    };

    explicit CReport(Setup setup);
    // Writes everything still waiting, for as long as its readers take.
    ~CReport();
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // --log FILE: from now on the run's support log goes there as well,
    // starting with its header line. False, with why, when it can't be used.
    bool OpenLog(const std::string& path, std::string& error);

    // A mistake that ends the run (or, for the record and the log, stops it
    // from going on as asked): an `error` object, or one line on standard
    // error, which for a mistake in the command line points to the help.
    void Error(ErrorKind kind, const std::string& message, bool commandLine = false);
    // A line for the person on standard error; with JSON only where
    // `withJson` (what no object says).
    void Note(const std::string& text, bool withJson = false);
    // One object of `type`, or `text` as it is on standard output (--list, --info, --version).
    void Say(std::string_view type, const JsonObject& fields, const std::string& text);
    // Refuses to pick one of `controllers`, naming each: those present, or
    // those that `device` (--device) matches.
    void Several(const std::vector<FoundController>& controllers, const std::optional<std::string>& device);
    // --device `device` matches none of the controllers `present`, which are named.
    void NoneMatches(const std::string& device, const std::vector<FoundController>& present);
    void StartWaiting(const Waiting& waiting);

    // A unit's report: subscribe it to the unit's session before its start-up.
    std::unique_ptr<CUnitReport> Unit(const UnitIdentity& identity, const CUpdateSession& session);
    // A unit of a run of several has ended, and its record (stamped `time`) is kept.
    void Record(const RunOutcome& outcome, const std::string& time, const UnitCounts& counts);
    // A unit that had ended has left the bus: its place takes the next.
    void UnitGone(const UnitIdentity& unit);
    void Summary(const UnitCounts& counts, Ending ending);
    // The run's last object.
    void Result(const RunOutcome& outcome);
    bool ResultSaid() const { return m_bResultSaid.load(); }

    // Why the log file stopped taking lines, once everything said to it so
    // far has been written; empty when it took them all (or there is none).
    std::string LogFailure();
    // Asks `question` on the terminal (after everything said before it) and
    // reads the answer: true for y or yes.
    bool Confirm(const std::string& question);
    // Returns once everything said so far has been written.
    void Flush();
    // The same, waiting at most `limit` in all; false when it ran out.
    bool FlushFor(std::chrono::milliseconds limit);

private:
    friend class CUnitReport;
    Channel Out() const;
    Channel Err() const;
    void Each(const std::function<void(IRunForm&)>& call);
    std::vector<CWriter*> Writers() const;

    Setup m_setup;
    std::unique_ptr<CScreen> m_screen;
    // Standard output and error share a writer where they lead to one place
    // (a terminal, a pipe, a file), so that their lines keep their order.
    std::unique_ptr<CWriter> m_outWriter;
    std::unique_ptr<CWriter> m_errWriter; // null when shared
    std::unique_ptr<CLogFile> m_log;
    std::unique_ptr<CWriter> m_logWriter;
    std::vector<std::unique_ptr<IRunForm>> m_forms; // the log's first: a box is stamped when it opens
    std::atomic<bool> m_bResultSaid{false};
};

// One unit's report: the session's events, normalised, and what its run adds.
class CUnitReport final : public ISessionObserver {
public:
    CUnitReport(const UnitIdentity& identity, bool tagged, const CUpdateSession& session, CReport& report);
    ~CUnitReport() override;
    CUnitReport(const CUnitReport&) = delete;
    CUnitReport& operator=(const CUnitReport&) = delete;

    void OnLog(const std::wstring& line) override;
    void OnBox(const std::wstring& text) override;
    void OnPhase(SessionPhase phase) override;
    void OnProgressRange(int low, int high) override;
    void OnProgress(int position) override;
    void OnConnectEnded(const ConnectResult& result) override;
    void OnUpdateBegun() override;
    void OnUpdateDecided(const UpdateResult& result) override;

    // Start-up has ended; `titled`: it named the window, whose title the
    // boxes carry from now on.
    void StartedUp(bool titled);
    // "Connect" found the controller (the outcome so far).
    void Connected(const RunOutcome& outcome);
    // A line that says why the unit goes no further (--skip-current, a declined question).
    void Note(const std::string& text);
    bool Confirm(const std::string& question) { return m_report.Confirm(question); }
    void Ended(const RunOutcome& outcome);

private:
    void Step(SessionPhase phase, int position);

    CReport& m_report;
    const CUpdateSession& m_session;
    std::unique_ptr<CUnitView> m_view;
    std::vector<std::unique_ptr<IUnitForm>> m_forms;
    // Events of one session come one after another (start-up and "Connect"
    // on the unit's thread, the update on its worker), never at once.
    bool m_bTitled = false;
    SessionPhase m_phase = SessionPhase::StartUp;
    int m_nLow = 0;
    int m_nHigh = kProgressMax;
    int m_nPosition = 0;
    std::uint64_t m_nReportsTaken = 0; // data reports of this update
};

} // namespace qx17
