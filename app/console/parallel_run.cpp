/*
 * Updates several controllers side by side, either all that are present now or each one as it
 * arrives at a station. One coordinating thread lists controllers, starts a CUnitRun for each,
 * draws the terminal's lines and takes in finished units; each unit connects and updates on its
 * own thread. A unit stores its outcome, marks itself done and then wakes the coordinator, which
 * joins the thread before it reads that outcome. Counts, the record file and the list of running
 * units belong to the coordinator alone; only the end counter and what a unit's line shows are
 * shared, each under a mutex.
 */
#include "app/console/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/console/console_program.h"
#include "app/console/controllers.h"
#include "app/console/image_digest.h"
#include "app/console/json_lines.h"
#include "app/console/output.h"
#include "app/console/record_file.h"
#include "app/console/run_outcome.h"
#include "app/support/shown_text.h"
#include "app/console/terminal.h"
#include "session/loaded_images.h"
#include "session/phase_words.h"
#include "session/update_session.h"
#include "app/assembly/updater_app.h"
#include "descriptor/string_util.h"
#include "hid/selected_platform.h"
#include "image/bin_image.h"

namespace qx17 {

namespace {

using Clock = std::chrono::steady_clock;

// How often the lines of a terminal are redrawn, and how often a station
// looks at its units between changes on the bus.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
// Characters between the brackets of the bar, so each one stands for 5% of the progress range.
constexpr std::size_t kBarWidth = 20;

// How a person and the records tell units apart: the serial number, else the
// port, else the node.
std::string UnitName(const HidInterfaceInfo& interface)
{
    if (!interface.serialNumber.empty())
        return interface.serialNumber;
    if (!interface.portPath.empty())
        return interface.portPath;
    return interface.path;
}

// How the text outputs show it: escaped, never longer than a column needs.
std::string ShownName(const HidInterfaceInfo& interface)
{
    return ShownSafely(UnitName(interface));
}

// One controller's whole run on a thread of its own: start-up, "Connect" and
// the update on the session's worker. Receives the session's events, writes
// them (JSON, or plain lines) and keeps what a terminal's line shows.
class CUnitRun final : public ISessionObserver {
public:
    // Lines prints log lines and boxes as they come; None drops them, because the redrawn board
    // has the terminal. With a JSON writer this choice is not looked at, as every event goes there
    // instead.
    enum class Text { None, Lines };

    CUnitRun(unsigned number, const FoundController& controller, const std::shared_ptr<IHidPlatform>& platform,
             const std::shared_ptr<const CLoadedImages>& images, CJsonLines* json, Text text, bool skipCurrent,
             std::function<void()> ended)
        : m_nNumber(number)
        , m_controller(controller)
        , m_session(MakeSelectedHidPlatform(platform, controller.interface.path))
        , m_json(json)
        , m_text(text)
        , m_bSkipCurrent(skipCurrent)
        , m_ended(std::move(ended))
        , m_prefix("[" + ShownName(controller.interface) + "] ")
    {
        if (images)
            m_session.ShareImages(images);
        m_session.Subscribe(*this);
    }

    // The join comes before any member is destroyed, so the thread never touches a session, mutex
    // or outcome that is already gone.
    ~CUnitRun() override { Join(); }
    CUnitRun(const CUnitRun&) = delete;
    CUnitRun& operator=(const CUnitRun&) = delete;

    // Starts the unit's thread; false when no thread could be started (the
    // unit then ends at once, its controller untouched).
    bool Start(const CQX17UpdaterApp& app)
    {
        // Set before the thread exists: m_started is written without the mutex, so nothing else
        // may be able to read it yet.
        m_started = Clock::now();
        try {
            m_thread = std::thread([this, &app] { Body(app); });
            return true;
        } catch (const std::system_error&) {
            // Ended() runs here on the caller's thread, so the unit is done before it is even in
            // the list of running units. The next Reap() then takes it in like any other, with no
            // thread to join.
            m_outcome = Untouched("update-not-possible", kExitUpdateNotPossible);
            Ended();
            return false;
        }
    }

    bool Done() const { return m_bDone.load(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    unsigned Number() const { return m_nNumber; }
    const FoundController& Controller() const { return m_controller; }
    // Read once Done() is true and the thread joined.
    const RunOutcome& Outcome() const { return m_outcome; }

    // Uses only members fixed at construction, so the session's callbacks and the coordinating
    // thread can both call it without the lock.
    JsonObject Identity() const
    {
        return {{"number", m_nNumber},
                {"serial", TextOrNull(m_controller.interface.serialNumber)},
                {"port", TextOrNull(m_controller.interface.portPath)},
                {"node", m_controller.interface.path}};
    }

    // The unit's line on a terminal: name, port, phase, bar, clock, outcome.
    std::string StatusLine(Clock::time_point now) const
    {
        const std::lock_guard lock(m_mutex);
        // At least 1, so an empty range (low equal to high) doesn't divide by zero.
        const int span = std::max(1, m_nHigh - m_nLow);
        // With a range of 0 to 200 and position 50 this gives 50 * 20 / 200 = 5, drawn as five '#'
        // and fifteen '.'. The clamp matters because the range and the position arrive in separate
        // calls: a position left from the previous range could otherwise give a negative or too
        // long bar.
        const auto filled = static_cast<std::size_t>(
            std::clamp(static_cast<long long>(m_nPosition - m_nLow) * static_cast<long long>(kBarWidth) / span, 0LL,
                       static_cast<long long>(kBarWidth)));
        // Whole tenths of a second, cut and not rounded: 12345 ms gives 123, shown as 12.3 s. Once
        // the unit has ended its clock stands still at m_endedAt.
        const auto tenths =
            std::chrono::duration_cast<std::chrono::milliseconds>((m_bShownDone ? m_endedAt : now) - m_started).count() /
            100;
        char clock[32];
        std::snprintf(clock, sizeof clock, "%4lld.%lld s", static_cast<long long>(tenths / 10),
                      static_cast<long long>(tenths % 10));
        char line[256];
        // Width and precision together pad and cut each name to a fixed column, so a 16-character
        // serial number shows its first 12. The columns stay aligned from unit to unit, and each
        // unit gives one line, which is what EraseBoard() counts. Reading m_outcome here is sound
        // only after m_bShownDone, which is set under this same mutex once the outcome is
        // complete.
        std::snprintf(line, sizeof line, "%-12.12s %-10.10s %-8s [%s%s] %s  %s",
                      ShownName(m_controller.interface).c_str(),
                      ShownSafely(m_controller.interface.portPath).c_str(), std::string(PhaseWord(m_phase)).c_str(),
                      std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(), clock,
                      m_bShownDone ? m_outcome.status.c_str() : "running");
        return line;
    }

    void OnLog(const std::wstring& line) override
    {
        if (m_json != nullptr)
            m_json->Write("log", {{"unit", Identity()}, {"text", WideToUtf8(line)}});
        else if (m_text == Text::Lines)
            StandardOutput().Write(m_prefix + ShownSafely(WideToUtf8(line)) + "\n");
    }

    void OnBox(const std::wstring& text) override
    {
        // Nobody closes a box for one of many units: it is shown and the unit goes on.
        if (m_json != nullptr) {
            // The session's title is asked for only after StartSession() has returned; a box that
            // comes up during start-up gets the fixed caption.
            const std::wstring caption = m_bStartedUp.load() ? m_session.Title() : std::wstring(L"Updater");
            m_json->Write("box", {{"unit", Identity()}, {"caption", WideToUtf8(caption)}, {"text", WideToUtf8(text)}});
        } else if (m_text == Text::Lines) {
            StandardOutput().Write(m_prefix + "box: " + ShownSafely(WideToUtf8(text)) + "\n");
        }
    }

    void OnPhase(SessionPhase phase) override
    {
        const std::lock_guard lock(m_mutex);
        m_phase = phase;
    }

    void OnProgressRange(int low, int high) override
    {
        const std::lock_guard lock(m_mutex);
        m_nLow = low;
        m_nHigh = high;
    }

    void OnProgress(int position) override
    {
        // Copies taken under the lock, so the JSON line is written after it is released and a slow
        // reader of the output doesn't hold up StatusLine().
        int shown = 0;
        int low = 0;
        int high = 0;
        {
            const std::lock_guard lock(m_mutex);
            low = m_nLow;
            high = m_nHigh;
            // A position outside the range is brought to its nearest end: 120 in a range of 0 to
            // 100 counts as 100, and a second report of 100 or more is then dropped as a repeat.
            shown = std::clamp(position, m_nLow, m_nHigh);
            // m_bReported lets the first report through even when it is 0, the value m_nPosition
            // starts with.
            if (m_bReported && shown == m_nPosition)
                return;
            m_bReported = true;
            m_nPosition = shown;
        }
        if (m_json != nullptr)
            m_json->Write("progress", {{"unit", Identity()}, {"position", shown}, {"low", low}, {"high", high}});
    }

private:
    // An outcome that carries only the controller's identity and the given status. Run() also
    // starts from one, so every way out of it names the node, port and serial number.
    RunOutcome Untouched(const char* status, int exitStatus) const
    {
        RunOutcome outcome;
        outcome.status = status;
        outcome.exitStatus = exitStatus;
        outcome.node = m_controller.interface.path;
        outcome.port = m_controller.interface.portPath;
        outcome.serial = m_controller.interface.serialNumber;
        return outcome;
    }

    // The body of the unit's thread: start-up, Run(), then the times and versions that Run()
    // leaves out. The start time is taken before start-up, so it covers the whole of the unit's
    // work.
    void Body(const CQX17UpdaterApp& app)
    {
        const std::string startedAt = UtcNow();
        // A start-up that failed leaves no image to write, which "Connect"
        // then reports as an update that is not possible.
        app.StartSession(m_session);
        m_bStartedUp.store(true);
        RunOutcome outcome = Run();
        outcome.startedAt = startedAt;
        outcome.endedAt = UtcNow();
        // The variant is known only after a successful connect; without it there is no telling
        // which image the controller would have got, and firmwareVersion stays as it was.
        if (outcome.variant) {
            outcome.firmwareVersion = WideToUtf8(
                BinImageVersionText(m_session.Image(*outcome.variant), m_session.Descriptors(), *outcome.variant));
        }
        // Has to come before Ended(): from then on the coordinating thread may read the outcome
        // without a lock.
        m_outcome = std::move(outcome);
        Ended();
    }

    // The order counts. The end time and m_bShownDone change together under the mutex, so a drawn
    // line never shows an end without its time. m_bDone comes before m_ended(), because the
    // wake-up leads to Reap(), which passes over a unit that is not done yet.
    void Ended()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_endedAt = Clock::now();
            m_bShownDone = true;
        }
        m_bDone.store(true);
        m_ended();
    }

    // Connect and the update, as one run of the program does them, without
    // the question: --all and a station have been told yes.
    RunOutcome Run()
    {
        // The empty status and exit status 0 are placeholders; each return below sets both first.
        RunOutcome outcome = Untouched("", 0);
        const ConnectResult connected = m_session.Connect();
        switch (connected.outcome) {
        case ConnectOutcome::Connected:
            break;
        case ConnectOutcome::NotInUpgradeMode:
            outcome.status = "not-in-upgrade-mode";
            outcome.exitStatus = kExitNotInUpgradeMode;
            outcome.failed = FailedAttemptCounts{connected.failedStartAttempts, 0, 0, 0, 0};
            outcome.failure = ConnectFailure(connected);
            return outcome;
        case ConnectOutcome::NoDevice:
        case ConnectOutcome::None:
            outcome.status = "no-device";
            outcome.exitStatus = kExitNoDevice;
            outcome.failure = ConnectFailure(connected);
            return outcome;
        }
        outcome.variant = connected.variant;
        outcome.oldVersion = WideToUtf8(connected.version);
        // Only the failed start attempts are known so far. They stand for a unit that stops before
        // the update; after an update its own counts take their place.
        outcome.failed = FailedAttemptCounts{connected.failedStartAttempts, 0, 0, 0, 0};
        if (m_json != nullptr) {
            m_json->Write("connected", {{"unit", Identity()},
                                        {"variant", connected.variant},
                                        {"node", TextOrNull(outcome.node)},
                                        {"port", TextOrNull(outcome.port)},
                                        {"serial", TextOrNull(outcome.serial)},
                                        {"version", outcome.oldVersion}});
        }
        // No failure is attached here, so Report() shows this status without an error line after
        // it.
        if (!connected.updatePossible) {
            outcome.status = "update-not-possible";
            outcome.exitStatus = kExitUpdateNotPossible;
            return outcome;
        }
        // Compares the version the controller reported on connecting with the text made from the
        // image for its variant. This comes before the hash and StartUpdate(), so a skipped unit
        // is never written to. It shares the exit status of a completed one and differs only in
        // its status word.
        if (m_bSkipCurrent && connected.version == BinImageVersionText(m_session.Image(connected.variant),
                                                                       m_session.Descriptors(), connected.variant)) {
            outcome.status = "skipped";
            outcome.exitStatus = kExitCompleted;
            return outcome;
        }
        const CBinBuffer& image = m_session.Image(connected.variant);
        // Taken before the update, so a failed one also records which image was meant to be
        // written.
        outcome.imageSha256 =
            Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
        // The duration covers the update alone, without start-up, connecting or hashing.
        const auto started = Clock::now();
        // There is something to wait for only when StartUpdate() returned true. Either way
        // LastUpdate() decides below how the unit ended, and anything but Completed counts as a
        // failed update.
        if (m_session.StartUpdate())
            m_session.WaitForUpdate();
        outcome.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        const UpdateResult updated = m_session.LastUpdate();
        outcome.failed = updated.failedAttempts;
        if (updated.outcome == UpdateOutcome::Completed) {
            outcome.status = "completed";
            outcome.exitStatus = kExitCompleted;
            outcome.newVersion = WideToUtf8(updated.newVersion);
        } else {
            outcome.status = "update-failed";
            outcome.exitStatus = kExitUpdateFailed;
            outcome.failure = UpdateFailure(updated);
        }
        return outcome;
    }

    const unsigned m_nNumber;
    const FoundController m_controller;
    CUpdateSession m_session;
    CJsonLines* const m_json;
    const Text m_text;
    const bool m_bSkipCurrent;
    const std::function<void()> m_ended;
    const std::string m_prefix;
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bStartedUp{false};
    RunOutcome m_outcome; // written by the unit's thread before m_bDone

    mutable std::mutex m_mutex; // what the terminal's line shows
    Clock::time_point m_started{};
    Clock::time_point m_endedAt{};
    // Says the same as m_bDone but under m_mutex, so that StatusLine() sees it together with
    // m_endedAt and the outcome.
    bool m_bShownDone = false;
    SessionPhase m_phase = SessionPhase::StartUp;
    int m_nLow = 0;
    int m_nHigh = kProgressMax;
    int m_nPosition = 0;
    bool m_bReported = false;
};

// The run itself: which units run, the outputs, the records and the counts.
class CParallelRun {
public:
    // Keeps references to the command line, the policy and the app, and the units' threads use the
    // app as well, so all three must outlive this object. The board is drawn only without JSON,
    // and only where standard error is a terminal that supports it; otherwise the units print
    // plain lines.
    CParallelRun(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine,
                 const CQX17UpdaterApp& app, std::shared_ptr<IHidPlatform> platform,
                 std::shared_ptr<IHidPlatform> selected)
        : m_line(line)
        , m_policy(policy)
        , m_json(json)
        , m_bBoard(json == nullptr && statusLine && StandardErrorIsTerminal())
        , m_app(app)
        , m_platform(std::move(platform))
        , m_selected(std::move(selected))
        , m_nMaxUnits(line.maxUnits.value_or(0))
    {
    }

    // Leaving the join to the units' own destructors would be too late: m_endMutex and m_cvEnded
    // are declared after m_running, so they are destroyed before it, while a unit that is still
    // ending needs both in its callback.
    ~CParallelRun()
    {
        // Whatever ends the run, no unit is left running behind it.
        for (const auto& unit : m_running)
            unit->Join();
    }

    // Everything that can refuse the run comes first: the platform, the controller ids, then the
    // record file. A return from here therefore leaves every controller untouched.
    int Run()
    {
        std::string error;
        // Only a test that controllers can be listed at all; the list is dropped, and Present()
        // makes a new one when it is needed.
        if (!m_selected->Enumerate(error))
            return ReportUsageError(std::string(m_line.all ? "--all" : "--station") + " is not available: " + error,
                                    m_json, "platform");
        // Fills m_descriptors, which FindControllers() needs to recognise a controller, so it has
        // to come before the first Present().
        if (!LoadControllerIds(m_descriptors, error))
            return ReportUsageError(error, m_json, "setting");
        if (m_line.recordPath) {
            m_record = CRecordFile::Open(*m_line.recordPath, error);
            if (!m_record)
                return ReportUsageError(
                    "can't open the record file '" + ShownSafely(*m_line.recordPath) + "': " + error, m_json,
                    "setting");
            // A record file that already holds units goes on counting from its last.
            m_nUnitBase = m_record->LastUnit();
            if (m_record->FragmentEnded())
                ErrorLine("the record file '" + ShownSafely(*m_line.recordPath) +
                          "' ended in a cut-off line; the records start on a new line after it");
        }
        // Loaded once: every unit's session reads the same bytes. Where they
        // can't be loaded, each session tries itself and logs why.
        m_images = CLoadedImages::Load(CResourceStore::Embedded());
        return m_line.all ? RunAll() : RunStation();
    }

private:
    // Nothing returned means the listing itself failed; an empty list means it worked and found no
    // controller. RunStation() ends on the first and goes on waiting on the second.
    std::optional<std::vector<FoundController>> Present()
    {
        std::string error;
        const std::optional<CHidEnumeration> present = m_selected->Enumerate(error);
        if (!present)
            return std::nullopt;
        return FindControllers(present->Interfaces(), m_descriptors);
    }

    // A unit that has ended holds its place until Reap() removes it: with a limit of 4, four
    // entries in m_running leave no room even if one of them is done.
    bool RoomForOne() const { return m_nMaxUnits == 0 || m_running.size() < m_nMaxUnits; }

    void StartUnit(const FoundController& controller)
    {
        // Numbers start at 1 and go on from the record file: when its last unit was 7, the first
        // one started here is 8.
        ++m_nUnits;
        auto unit = std::make_unique<CUnitRun>(
            m_nUnitBase + static_cast<unsigned>(m_nUnits), controller, m_platform, m_images, m_json,
            m_bBoard ? CUnitRun::Text::None : CUnitRun::Text::Lines, m_line.skipCurrent, [this] {
                {
                    // Counted under the mutex that WaitForAnEnd() holds while it checks, so an end
                    // that falls between its check and its sleep is not missed.
                    const std::lock_guard lock(m_endMutex);
                    ++m_nEndedUnits;
                }
                m_cvEnded.notify_all();
            });
        // The callback above may already run inside this call, when no thread could be started, so
        // m_endMutex must not be held here.
        unit->Start(m_app);
        m_running.push_back(std::move(unit));
    }

    // Waits at most `limit` for a unit to end.
    void WaitForAnEnd(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_endMutex);
        // The two counters differ as long as some unit has ended and was not taken in. An end that
        // came before this call, while the board was being drawn for example, therefore returns at
        // once instead of costing the whole limit.
        m_cvEnded.wait_for(lock, limit, [this] { return m_nEndedUnits != m_nReaped; });
    }

    // Takes in the units that have ended: their records, lines and counts.
    // False when a record can't be written (the run must stop).
    bool Reap()
    {
        bool recorded = true;
        for (auto it = m_running.begin(); it != m_running.end();) {
            CUnitRun& unit = **it;
            if (!unit.Done()) {
                ++it;
                continue;
            }
            // The join also waits for the unit's callback to return, so its end is already in
            // m_nEndedUnits when m_nReaped goes up, and m_nReaped never gets ahead.
            unit.Join();
            {
                const std::lock_guard lock(m_endMutex);
                ++m_nReaped;
            }
            // Report() stands first so that it runs for every unit; the other way round, one
            // failed record would keep the later units from being counted and shown.
            recorded = Report(unit) && recorded;
            // Remembered by node, so that a station doesn't take the controller again while it
            // stays plugged in.
            m_finished.insert(unit.Controller().interface.path);
            it = m_running.erase(it);
        }
        return recorded;
    }

    // Counts the unit, then writes its record, then tells its end. A record that fails changes
    // only the return value: the unit is still shown, and the caller starts no further ones.
    bool Report(const CUnitRun& unit)
    {
        const RunOutcome& outcome = unit.Outcome();
        // The status word is checked before the exit status, because a skipped unit also has
        // kExitCompleted and would otherwise count as completed.
        if (outcome.status == "skipped")
            ++m_nSkipped; // it already had the image's version (--skip-current)
        else if (outcome.exitStatus == kExitCompleted)
            ++m_nCompleted;
        else
            ++m_nFailed;
        const JsonObject fields = OutcomeJson(outcome);
        // The unit's number and the time of writing come first in the entry, followed by the
        // outcome's fields in their own order.
        JsonObject entry{{"unit", unit.Number()}, {"time", UtcNow()}};
        for (const auto& [key, value] : fields.items())
            entry[key] = value;
        bool recorded = true;
        if (m_record) {
            std::string error;
            if (!m_record->Append(JsonLine("record", entry), error)) {
                ReportUsageError("can't write the record file '" + ShownSafely(*m_line.recordPath) + "': " + error +
                                     "; no new unit starts",
                                 m_json, "setting");
                recorded = false;
            }
        }
        if (m_json != nullptr) {
            // With --all each unit gets a "result" line that carries its identity. A station gives
            // the same entry as the record file here and keeps "result" for its own end.
            if (m_line.all) {
                JsonObject result{{"unit", unit.Identity()}};
                for (const auto& [key, value] : fields.items())
                    result[key] = value;
                m_json->Write("result", result);
            } else {
                m_json->Write("record", entry);
            }
            return recorded;
        }
        std::string line = "[" + ShownName(unit.Controller().interface) + "] Unit " + std::to_string(unit.Number()) +
                           ": " + outcome.status + ", " + (outcome.node.empty() ? "no node" : ShownSafely(outcome.node)) +
                           (outcome.oldVersion.empty() ? "" : ", " + ShownSafely(outcome.oldVersion)) +
                           (outcome.newVersion.empty() ? "" : " -> " + ShownSafely(outcome.newVersion));
        line += "\n";
        // The board goes first, or its old lines would stay above the unit's line and the next
        // erase would count from the wrong row. The next DrawBoard() starts below what is printed
        // here.
        EraseBoard();
        // When standard output is gone, the person still gets the line on standard error.
        if (!StandardOutput().Write(line))
            StandardError().Write(line);
        if (outcome.failure)
            ErrorLine("[" + ShownName(unit.Controller().interface) + "] " + FailureLine(*outcome.failure));
        return recorded;
    }

    // The running units' lines on standard error, drawn over the last ones.
    void DrawBoard()
    {
        if (!m_bBoard)
            return;
        if (!m_bSignalSeen && m_policy.Signal() != 0) {
            // The signal's note was written below the lines drawn last: they
            // stay above it as they were, and the lines start again below.
            m_bSignalSeen = true;
            m_nDrawn = 0;
        }
        EraseBoard();
        std::string text;
        const auto now = Clock::now();
        for (const auto& unit : m_running)
            text += unit->StatusLine(now) + "\n";
        m_nDrawn = m_running.size();
        if (!text.empty())
            StandardError().Write(text);
    }

    void EraseBoard()
    {
        if (!m_bBoard || m_nDrawn == 0)
            return;
        // Moves the cursor up by the number of lines drawn and clears from there to the end of the
        // screen. Three lines give "\033[3A\033[J". Zero returns above, as terminals take a count
        // of 0 in this sequence as 1.
        StandardError().Write("\033[" + std::to_string(m_nDrawn) + "A\033[J");
        m_nDrawn = 0;
    }

    // `waiting`: the units that never started (a signal came first).
    void Summary(const char* ending, std::size_t waiting)
    {
        // With three units started, one of them skipped as current, and two never started, the
        // summary says 5 units and 3 skipped. Completed, failed and skipped add up to the total
        // once all running units are taken in.
        const std::size_t skipped = waiting + m_nSkipped;
        if (m_json != nullptr) {
            m_json->Write("summary", {{"units", m_nUnits + waiting},
                                      {"completed", m_nCompleted},
                                      {"failed", m_nFailed},
                                      {"skipped", skipped},
                                      {"ending", ending}});
            return;
        }
        EraseBoard();
        StandardError().Write(std::string(m_line.all ? "All ended" : "Station ended") + " (" + ending +
                              "): " + std::to_string(m_nUnits + waiting) + " units, " + std::to_string(m_nCompleted) +
                              " completed, " + std::to_string(m_nFailed) + " failed, " + std::to_string(skipped) +
                              " skipped\n");
    }

    // Works through the controllers found by one listing at the start; any that arrive later are
    // not taken. Units start as room allows, and whatever is still in `waiting` at the end was
    // never started.
    int RunAll()
    {
        const auto present = Present();
        std::deque<FoundController> waiting;
        if (present)
            waiting.assign(present->begin(), present->end());
        if (waiting.empty()) {
            const std::string message = "no controller in its boot loader is present";
            if (m_json != nullptr)
                m_json->Write("error", {{"kind", "no-device"}, {"message", message}});
            else
                ErrorLine(message);
            Summary("no-device", 0);
            return kExitNoDevice;
        }
        // From here on a signal lets every running unit end and starts no other.
        bool go = m_policy.Enter(CInterruptPolicy::Stage::FinishUnits);
        bool recorded = true;
        for (;;) {
            // The signal is looked at before each start and not once per pass, since one pass may
            // start many units.
            while (go && recorded && !waiting.empty() && RoomForOne() && m_policy.Signal() == 0) {
                StartUnit(waiting.front());
                waiting.pop_front();
            }
            if (m_running.empty())
                break;
            DrawBoard();
            // Returns early when a unit ends, so its place is filled without waiting for the next
            // redraw.
            WaitForAnEnd(kRedrawPeriod);
            // Reap() stands first so that units are still taken in after a record has failed;
            // otherwise m_running would never become empty and the loop would not end.
            recorded = Reap() && recorded;
        }
        const bool interrupted = m_policy.Signal() != 0 || !go;
        Summary(!recorded ? "record-error" : interrupted ? "interrupted" : "all-ended", waiting.size());
        if (!recorded)
            return kExitUsage;
        // Every controller found had to be updated: one left out is not done.
        return m_nFailed == 0 && waiting.empty() ? kExitCompleted : kExitUpdateFailed;
    }

    // Each pass lists the controllers, queues the new ones, starts what there is room for and
    // sleeps until the bus changes or the limit runs out. Leaving the loop only stops new starts:
    // the units still running are then waited for and counted before the summary.
    int RunStation()
    {
        std::string error;
        std::unique_ptr<IHidBusWatch> watch = m_platform->WatchBus(error);
        if (!watch)
            return ReportUsageError("--station is not available: " + error, m_json, "platform");
        const std::string what = "units" + (m_line.device ? " at " + *m_line.device : std::string());
        // A default JsonObject is null, so "device" and "seconds" are there in every line, null
        // where the option was not given.
        if (m_json != nullptr)
            m_json->Write("waiting", {{"for", what},
                                      {"device", m_line.device ? JsonObject(*m_line.device) : JsonObject()},
                                      {"seconds", m_line.waitSeconds ? JsonObject(*m_line.waitSeconds) : JsonObject()}});
        else if (StandardErrorIsTerminal())
            StandardError().Write("Waiting for " + ShownSafely(what) + ", each updated as soon as it arrives (Ctrl-C to stop)\n");

        // Stands for every way out of the loop that sets nothing else: a refused Enter() or a
        // cancelled wait. A record failure also leaves that way and is put right after the loop.
        const char* ending = "interrupted";
        int status = kExitCompleted;
        bool recorded = true;
        std::deque<FoundController> waiting;
        auto idleSince = Clock::now();
        for (;;) {
            // Waiting alone, a signal ends the wait; with units running it
            // also lets them end and starts no other.
            const bool go = m_running.empty() ? m_policy.Enter(CInterruptPolicy::Stage::Waiting, watch.get())
                                              : m_policy.Enter(CInterruptPolicy::Stage::FinishUnits, watch.get());
            if (!go || !recorded)
                break;
            const auto present = Present();
            if (!present) {
                ending = "platform-error";
                status = kExitUsage;
                break;
            }
            // A unit that has left may come back, and is then a new one; one
            // that stays is never taken twice.
            std::erase_if(m_finished, [&present](const std::string& node) {
                return std::ranges::none_of(*present, [&node](const FoundController& found) {
                    return found.interface.path == node;
                });
            });
            // A controller unplugged while it waited for room is dropped from the queue, so it is
            // neither started nor counted as skipped in the summary.
            std::erase_if(waiting, [&present](const FoundController& queued) {
                return std::ranges::none_of(*present, [&queued](const FoundController& found) {
                    return found.interface.path == queued.interface.path;
                });
            });
            for (const FoundController& found : *present) {
                const std::string& node = found.interface.path;
                // A node is new only if it has not been finished, is not running and is not
                // queued. With room for one unit, A running and B queued, the next pass finds both
                // present again and must add neither.
                const bool known =
                    m_finished.contains(node) ||
                    std::ranges::any_of(m_running, [&node](const auto& unit) {
                        return unit->Controller().interface.path == node;
                    }) ||
                    std::ranges::any_of(waiting, [&node](const FoundController& queued) {
                        return queued.interface.path == node;
                    });
                if (!known)
                    waiting.push_back(found);
            }
            while (!waiting.empty() && RoomForOne()) {
                StartUnit(waiting.front());
                waiting.pop_front();
            }
            DrawBoard();

            // While units run, the wait is short so that their lines are redrawn and their ends
            // noticed. With none running and no wait time given, it stays empty and Wait() gets no
            // time limit.
            std::optional<std::chrono::milliseconds> limit;
            if (!m_running.empty()) {
                limit = kRedrawPeriod;
            } else if (m_line.waitSeconds) {
                // Rounded up, so that 0.4 ms still to go counts as 1 ms and not as time run out.
                // With 30 seconds allowed and 12.5 gone, 17500 ms are left.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    idleSince + std::chrono::seconds(*m_line.waitSeconds) - Clock::now());
                if (left.count() <= 0) {
                    ending = "timed-out";
                    break;
                }
                limit = left;
            }
            const BusWait waited = watch->Wait(limit);
            recorded = Reap() && recorded;
            // Moved along while any unit runs, so that the allowed time measures idleness: a long
            // update doesn't use it up, and the count starts about when the last unit ends.
            if (!m_running.empty())
                idleSince = Clock::now();
            if (waited == BusWait::Cancelled)
                break;
            if (waited == BusWait::Failed) {
                ending = "platform-error";
                status = kExitUsage;
                break;
            }
        }
        // Every unit that has begun is finished, whatever ended the station.
        m_policy.Enter(CInterruptPolicy::Stage::FinishUnits);
        // Nothing is taken from `waiting` any more, so m_running can only shrink and the loop ends
        // with the last unit.
        while (!m_running.empty()) {
            DrawBoard();
            WaitForAnEnd(kRedrawPeriod);
            recorded = Reap() && recorded;
        }
        // Checked after the last units are in, since their records can fail too. It replaces any
        // other ending, a time-out or an interruption included.
        if (!recorded) {
            ending = "record-error";
            status = kExitUsage;
        }
        Summary(ending, waiting.size());
        // Only a status that is still good gives way to failed units, so a platform or record
        // error keeps its own exit status. A station that was interrupted or timed out without a
        // failed unit ends as completed.
        if (status == kExitCompleted && m_nFailed > 0)
            status = kExitUpdateFailed;
        if (m_json != nullptr)
            m_json->Write("result", ResultJson("station-ended", status));
        return status;
    }

    const CommandLine& m_line;
    CInterruptPolicy& m_policy;
    CJsonLines* const m_json;
    const bool m_bBoard;
    const CQX17UpdaterApp& m_app;
    // The units' sessions and the bus watch are made from m_platform, while the controllers to
    // update are listed through m_selected.
    const std::shared_ptr<IHidPlatform> m_platform;
    const std::shared_ptr<IHidPlatform> m_selected;
    const std::size_t m_nMaxUnits; // 0: no limit

    CDescriptorTable m_descriptors;
    std::unique_ptr<CRecordFile> m_record;
    std::shared_ptr<const CLoadedImages> m_images;
    std::vector<std::unique_ptr<CUnitRun>> m_running;
    std::set<std::string> m_finished; // nodes whose unit has ended and that were still present
    std::size_t m_nDrawn = 0; // lines of the terminal's board drawn last
    bool m_bSignalSeen = false;
    std::size_t m_nUnits = 0;    // units started in this run
    unsigned m_nUnitBase = 0;    // the last unit of the record file before this run
    std::size_t m_nCompleted = 0;
    std::size_t m_nFailed = 0;
    std::size_t m_nSkipped = 0; // already current; those left waiting are counted apart

    std::mutex m_endMutex;
    std::condition_variable m_cvEnded;
    // Never lower than m_nReaped; the difference is the number of units that have ended but are
    // not taken in yet.
    std::size_t m_nEndedUnits = 0; // guarded by m_endMutex, as is m_nReaped
    std::size_t m_nReaped = 0;
};

} // namespace

// Blocks until every unit it started has ended, and returns the program's exit status. Controllers
// are listed through `selected`, while `platform` serves the units' sessions and a station's bus
// watch.
int RunParallel(const CommandLine& line, CInterruptPolicy& policy, CJsonLines* json, bool statusLine,
                const CQX17UpdaterApp& app, std::shared_ptr<IHidPlatform> platform,
                std::shared_ptr<IHidPlatform> selected)
{
    CParallelRun run(line, policy, json, statusLine, app, std::move(platform), std::move(selected));
    return run.Run();
}

} // namespace qx17
