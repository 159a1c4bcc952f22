#include "app/console/units_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/assembly/updater_app.h"
#include "app/console/controllers.h"
#include "app/console/record_file.h"
#include "app/console/unit_run.h"
#include "app/support/image_digest.h"
#include "app/support/run_stamp.h"
#include "app/support/shown_text.h"
#include "hid/selected_platform.h"

namespace qx17 {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = CRunStatus::Kind;
using Stage = CInterruptPolicy::Stage;

// How often a run with units under way looks at them and at the bus.
constexpr std::chrono::milliseconds kLookAgain{100};

enum class Mode { One, Station, All, Parallel };

Mode ModeOf(const CommandLine& line)
{
    if (line.all)
        return Mode::All;
    if (line.station)
        return line.parallel ? Mode::Parallel : Mode::Station;
    return Mode::One;
}

class CUnitsRun {
public:
    CUnitsRun(const CommandLine& line, CInterruptPolicy& policy, CReport& report, const CQX17UpdaterApp& app,
              std::shared_ptr<IHidPlatform> platform, std::shared_ptr<IHidPlatform> selected)
        : m_line(line)
        , m_mode(ModeOf(line))
        , m_policy(policy)
        , m_report(report)
        , m_platform(std::move(platform))
        , m_selected(std::move(selected))
        , m_nMaxAtOnce(OneAtATime() ? 1 : line.maxUnits.value_or(0))
    {
        m_setup.app = &app;
        m_setup.connectOnly = line.connectOnly;
        m_setup.skipCurrent = line.skipCurrent;
        m_setup.ask = m_mode == Mode::One && !line.yes;
        // One controller: from "Update" on, a signal waits for the update's end.
        if (m_mode == Mode::One)
            m_setup.beforeUpdate = [this] { m_policy.Enter(Stage::FinishUpdate); };
    }

    int Run()
    {
        if (!Prepare())
            return m_nExit;
        if (!m_watch && !TakePresent())
            return m_nExit;
        Loop();
        return Finish();
    }

private:
    bool OneAtATime() const { return m_mode == Mode::One || m_mode == Mode::Station; }

    // What the unit's session opens. Side by side each session sees its own
    // controller alone. Where several units run, one after another or side by
    // side, a trace's lines carry the unit's number; a single update's trace
    // is the program's, with none.
    UnitLink LinkOf(const UnitIdentity& identity, const HidInterfaceInfo& interface) const
    {
        if (m_mode == Mode::One)
            return {m_selected, nullptr};
        UnitLink link = m_setup.app->LinkOfUnit(identity.number);
        if (Several())
            link.platform = MakeSelectedHidPlatform(link.platform, ShownSafely(interface.path));
        else if (m_line.device)
            link.platform = MakeSelectedHidPlatform(link.platform, *m_line.device);
        return link;
    }
    bool Several() const { return !OneAtATime(); }

    // Reports why the run can't go on and ends it as `status`.
    bool Refuse(ErrorKind kind, CRunStatus status, const std::string& message)
    {
        m_report.Error(kind, message);
        m_report.Result(RunEnded(status));
        m_nExit = status.Exit();
        return false;
    }

    const char* Option() const
    {
        switch (m_mode) {
        case Mode::One:
            return m_line.wait ? "--wait" : "--device";
        case Mode::Station:
        case Mode::Parallel:
            return "--station";
        case Mode::All:
            return "--all";
        }
        return "";
    }

    bool Prepare()
    {
        std::string error;
        // Only a choice among the controllers present needs the platform's list.
        if ((m_mode != Mode::One || m_line.device) && !m_selected->Enumerate(error))
            return Refuse(ErrorKind::Platform, Kind::PlatformError,
                          std::string(m_mode == Mode::One ? "--device" : Option()) + " is not available: " + error);
        if (m_line.wait || m_line.station) {
            // Made before the first look at the bus, so that nothing arriving
            // in between is missed.
            m_watch = m_platform->WatchBus(error);
            if (!m_watch)
                return Refuse(ErrorKind::Platform, Kind::PlatformError,
                              std::string(Option()) + " is not available: " + error);
        }
        // A run of one controller without them lets "Connect" look, and its
        // start-up say what is wrong with the descriptors.
        m_bListing = LoadControllerIds(m_descriptors, error);
        if (!m_bListing && m_mode != Mode::One)
            return Refuse(ErrorKind::Setting, Kind::SettingError, error);
        if (m_line.recordPath) {
            m_record = CRecordFile::Open(*m_line.recordPath, error);
            if (!m_record)
                return Refuse(ErrorKind::Record, Kind::RecordError,
                              "can't open the record file '" + ShownSafely(*m_line.recordPath) + "': " + error);
            if (m_record->FragmentEnded())
                m_report.Note("the record file '" + ShownSafely(*m_line.recordPath) +
                                  "' ended in a cut-off line; the records start on a new line after it",
                              true);
            m_nNextNumber = std::uint64_t{m_record->LastUnit()} + 1;
        }
        // Loaded and digested once: every unit's session reads the same bytes.
        m_setup.images = CLoadedImages::Load(CResourceStore::Embedded());
        if (m_setup.images) {
            for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
                const CBinBuffer& image = m_setup.images->Image(variant);
                m_setup.digests.at(static_cast<std::size_t>(variant)) =
                    Sha256Hex(std::span<const std::uint8_t>(image.Data(), static_cast<std::size_t>(image.Size())));
            }
        }
        return true;
    }

    // The controllers present that --device names (all of them without it),
    // or with `everyOne` all of them.
    std::optional<std::vector<FoundController>> Present(bool everyOne = false) const
    {
        if (!m_bListing)
            return std::nullopt;
        std::string error;
        const std::optional<CHidEnumeration> present = (everyOne ? m_platform : m_selected)->Enumerate(error);
        if (!present)
            return std::nullopt;
        return FindControllers(present->Interfaces(), m_descriptors);
    }

    // The controllers present now, for a run that waits for none.
    bool TakePresent()
    {
        const auto present = Present();
        if (m_mode == Mode::All) {
            if (!present || present->empty()) {
                m_report.Error(ErrorKind::NoDevice, "no controller in its boot loader is present");
                m_report.Summary(m_counts, Ending::NoDevice);
                m_report.Result(RunEnded(Kind::NoDevice));
                m_nExit = kExitNoDevice;
                return false;
            }
            for (const FoundController& controller : *present)
                m_queue.push_back(controller.interface);
            return true;
        }
        // Where the platform can list them, a choice between several
        // controllers is the person's, never the first found: a --device that
        // names several is no choice either.
        if (present && present->size() > 1) {
            m_report.Several(*present, m_line.device);
            m_report.Result(RunEnded(Kind::SeveralControllers));
            m_nExit = kExitSeveralControllers;
            return false;
        }
        // A --device that names none of the controllers present is a choice
        // to correct, not a controller to put into its boot loader.
        if (present && present->empty() && m_line.device) {
            if (const auto all = Present(true); all && !all->empty()) {
                m_report.NoneMatches(*m_line.device, *all);
                m_report.Result(RunEnded(Kind::NoDevice));
                m_nExit = kExitNoDevice;
                return false;
            }
        }
        // Where it can't, or found none, "Connect" looks itself and says
        // what it found.
        m_queue.push_back(present && present->size() == 1 ? present->front().interface : HidInterfaceInfo{});
        return true;
    }

    bool Known(const std::string& node) const
    {
        return m_finished.contains(node) ||
               std::ranges::any_of(m_running, [&node](const auto& unit) { return unit->Identity().node == node; }) ||
               std::ranges::any_of(m_queue, [&node](const HidInterfaceInfo& queued) { return queued.path == node; });
    }

    // Takes in the units that have arrived; false when the run must stop.
    bool Look()
    {
        const auto present = Present();
        if (!present) {
            m_report.Error(ErrorKind::Platform, "the controllers present can no longer be listed");
            m_ending = Ending::PlatformError;
            return false;
        }
        const auto gone = [&present](const std::string& node) {
            return std::ranges::none_of(*present, [&node](const FoundController& found) {
                return found.interface.path == node;
            });
        };
        // A unit that has left may come back, and is then a new one; one that
        // stays is never taken twice.
        for (auto finished = m_finished.begin(); finished != m_finished.end();) {
            if (!gone(finished->first)) {
                ++finished;
                continue;
            }
            m_report.UnitGone(finished->second);
            finished = m_finished.erase(finished);
        }
        std::erase_if(m_queue, [&gone](const HidInterfaceInfo& queued) { return gone(queued.path); });
        std::vector<FoundController> arrived;
        for (const FoundController& found : *present) {
            if (!Known(found.interface.path))
                arrived.push_back(found);
        }
        // A station's --device may name many units, taken one after another;
        // a single update's names one.
        if (OneAtATime() && (m_mode == Mode::One || !m_line.device) && m_queue.size() + arrived.size() > 1) {
            m_report.Several(arrived, m_line.device);
            m_ending = Ending::SeveralControllers;
            return false;
        }
        for (const FoundController& found : arrived)
            m_queue.push_back(found.interface);
        return true;
    }

    bool MayStart() const
    {
        return !m_bRecordFailed && m_policy.Signal() == 0 && (m_mode != Mode::One || m_nStarted == 0) &&
               (m_nMaxAtOnce == 0 || m_running.size() < m_nMaxAtOnce);
    }

    // What a signal does while the run is `busy` (a unit runs or is about to
    // start), or not; false when one came before.
    bool EnterStage(bool busy)
    {
        Stage wanted = Stage::EndAtOnce;
        switch (m_mode) {
        case Mode::One:
            // Once its unit runs, the unit itself says when its update begins.
            wanted = m_watch && !busy && m_nStarted == 0 ? Stage::Waiting : Stage::EndAtOnce;
            break;
        case Mode::Station:
            wanted = busy ? Stage::FinishUnit : Stage::Waiting;
            break;
        case Mode::All:
        case Mode::Parallel:
            wanted = busy || !m_watch ? Stage::FinishUnits : Stage::Waiting;
            break;
        }
        if (m_stage == wanted)
            return m_policy.Signal() == 0;
        m_stage = wanted;
        return m_policy.Enter(wanted, m_watch.get());
    }

    void StartUnits()
    {
        while (!m_queue.empty() && MayStart()) {
            if (m_nNextNumber > CRecordFile::kLastUnitNumber) {
                m_report.Error(ErrorKind::Record, "no unit number is left after " +
                                                      std::to_string(CRecordFile::kLastUnitNumber) +
                                                      "; start a new record file");
                m_bRecordFailed = true;
                return;
            }
            const HidInterfaceInfo interface = m_queue.front();
            m_queue.pop_front();
            const UnitIdentity identity{static_cast<std::uint32_t>(m_nNextNumber++), interface.serialNumber,
                                        interface.portPath, interface.path};
            m_running.push_back(std::make_unique<CUnitRun>(identity, LinkOf(identity, interface), m_setup, m_report,
                                                           [this] {
                {
                    const std::lock_guard lock(m_endMutex);
                    ++m_nEnded;
                }
                m_ended.notify_all();
            }));
            ++m_nStarted;
            m_running.back()->Start();
        }
    }

    void WaitForAnEnd(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_endMutex);
        m_ended.wait_for(lock, limit, [this] { return m_nEnded != m_nReaped; });
    }

    void Loop()
    {
        Clock::time_point idleSince = Clock::now();
        bool toldWaiting = false;
        for (;;) {
            // A run of one at a time looks for the next unit once the last has ended.
            const bool looks = m_watch && (Several() || m_running.empty()) && !(m_mode == Mode::One && m_nStarted > 0);
            if (looks && !Look())
                return;
            if (!EnterStage(!m_running.empty() || (!m_queue.empty() && MayStart())))
                return;
            StartUnits();
            if (m_running.empty()) {
                if (!m_watch || (m_mode == Mode::One && m_nStarted > 0) || m_bRecordFailed)
                    return;
                if (!toldWaiting) {
                    toldWaiting = true;
                    m_report.StartWaiting({m_mode == Mode::One       ? WaitingFor::Controller
                                           : m_mode == Mode::Station ? WaitingFor::NextUnit
                                                                     : WaitingFor::Units,
                                           m_line.device, m_line.waitSeconds});
                }
            } else {
                idleSince = Clock::now();
                toldWaiting = false;
            }

            std::optional<std::chrono::milliseconds> limit;
            if (!m_running.empty()) {
                limit = kLookAgain;
            } else if (m_line.waitSeconds) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    idleSince + std::chrono::seconds(*m_line.waitSeconds) - Clock::now());
                if (left.count() <= 0) {
                    m_ending = Ending::TimedOut;
                    return;
                }
                limit = left;
            }
            if (m_watch && (Several() || m_running.empty())) {
                const BusWait waited = m_watch->Wait(limit);
                if (waited == BusWait::Cancelled)
                    return;
                if (waited == BusWait::Failed) {
                    m_report.Error(ErrorKind::Platform, "the bus can no longer be watched");
                    m_ending = Ending::PlatformError;
                    return;
                }
            } else {
                WaitForAnEnd(limit.value_or(kLookAgain));
            }
            Reap();
        }
    }

    // Takes in the units that have ended.
    void Reap()
    {
        for (auto it = m_running.begin(); it != m_running.end();) {
            CUnitRun& unit = **it;
            if (!unit.Done()) {
                ++it;
                continue;
            }
            unit.Join();
            {
                const std::lock_guard lock(m_endMutex);
                ++m_nReaped;
            }
            Keep(unit);
            if (m_watch)
                m_finished.emplace(unit.Identity().node, OutcomeUnit(unit.Outcome()));
            it = m_running.erase(it);
        }
    }

    // A unit's end: counted, recorded, told.
    void Keep(const CUnitRun& unit)
    {
        const RunOutcome& outcome = unit.Outcome();
        switch (outcome.status.Counted()) {
        case CRunStatus::Tally::Completed:
            ++m_counts.completed;
            break;
        case CRunStatus::Tally::Skipped:
            ++m_counts.skipped;
            break;
        case CRunStatus::Tally::Failed:
        case CRunStatus::Tally::None:
            ++m_counts.failed;
            break;
        }
        const std::string time = UtcNow();
        if (m_record) {
            // One whole line per unit, out of the program and onto the disk
            // before another starts, so that a crash later (of the program or
            // of the machine) loses no unit that ended.
            std::string error;
            if (!m_record->Append(JsonLine("record", RecordJson(outcome, time)), error) && !m_bRecordFailed) {
                // A unit without its record is a unit nobody can account for.
                m_bRecordFailed = true;
                m_report.Error(ErrorKind::Record, "can't write the record file '" + ShownSafely(*m_line.recordPath) +
                                                      "': " + error + "; no new unit starts");
            }
        }
        if (m_mode == Mode::One)
            m_one = outcome;
        else
            m_report.Record(outcome, time, m_counts);
    }

    int Finish()
    {
        if (m_mode == Mode::One)
            return FinishOne();
        // Every unit that has begun is finished, whatever ended the run, and
        // a signal meanwhile starts no other.
        m_policy.Enter(m_mode == Mode::Station ? Stage::FinishUnit : Stage::FinishUnits);
        while (!m_running.empty()) {
            WaitForAnEnd(kLookAgain);
            Reap();
        }
        m_counts.notStarted = m_queue.size();
        if (m_bRecordFailed)
            m_ending = Ending::RecordError;
        else if (!m_ending)
            m_ending = m_policy.Signal() != 0 ? Ending::Interrupted : Ending::AllEnded;
        m_report.Summary(m_counts, *m_ending);

        // The endings that are errors are the run's status; the others say
        // how the units went. --all had to update every controller it found:
        // one left out is not done.
        constexpr std::array kErrorEndings{std::pair{Ending::RecordError, Kind::RecordError},
                                           std::pair{Ending::PlatformError, Kind::PlatformError},
                                           std::pair{Ending::SeveralControllers, Kind::SeveralControllers},
                                           std::pair{Ending::NoDevice, Kind::NoDevice}};
        const auto error = std::ranges::find(kErrorEndings, *m_ending, &std::pair<Ending, Kind>::first);
        const CRunStatus status =
            error != kErrorEndings.end() ? CRunStatus(error->second)
            : m_mode == Mode::All
                ? CRunStatus::UnitsEnded(Kind::AllEnded, m_counts.failed == 0 && m_counts.notStarted == 0)
                : CRunStatus::UnitsEnded(Kind::StationEnded, m_counts.failed == 0);
        return End(RunEnded(status));
    }

    int FinishOne()
    {
        while (!m_running.empty()) {
            WaitForAnEnd(kLookAgain);
            Reap();
        }
        if (!m_one) {
            // No unit ran: the wait ended first.
            if (m_ending == Ending::TimedOut) {
                const std::string message =
                    "no controller arrived within " + std::to_string(m_line.waitSeconds.value_or(0)) + " s";
                m_report.Error(ErrorKind::TimedOut, message);
                return End(RunEnded(Kind::TimedOut));
            }
            if (m_ending == Ending::SeveralControllers)
                return End(RunEnded(Kind::SeveralControllers));
            if (m_ending == Ending::PlatformError)
                return End(RunEnded(Kind::PlatformError));
            // A signal stopped the wait: the program ends here, as it does at once outside an update.
            m_policy.Enter(Stage::EndAtOnce);
            return End(RunEnded(CRunStatus::Interrupted(m_policy.Signal())));
        }
        RunOutcome outcome = *m_one;
        if (m_bRecordFailed)
            outcome.status = Kind::RecordError;
        return End(std::move(outcome));
    }

    // The run's result, said last; a log that could not be written makes a
    // run that would end well end with an error.
    int End(RunOutcome outcome)
    {
        if (outcome.status.Exit() == kExitCompleted && !m_report.LogFailure().empty())
            outcome.status = Kind::LogError;
        m_report.Result(outcome);
        return outcome.status.Exit();
    }

    const CommandLine& m_line;
    const Mode m_mode;
    CInterruptPolicy& m_policy;
    CReport& m_report;
    const std::shared_ptr<IHidPlatform> m_platform;
    const std::shared_ptr<IHidPlatform> m_selected;
    const std::size_t m_nMaxAtOnce; // 0: no limit
    UnitRunSetup m_setup;
    int m_nExit = kExitUsage;

    std::unique_ptr<IHidBusWatch> m_watch;
    CDescriptorTable m_descriptors;
    bool m_bListing = false;
    std::unique_ptr<CRecordFile> m_record;
    bool m_bRecordFailed = false;
    std::uint64_t m_nNextNumber = 1;
    std::optional<Stage> m_stage;

    // Before the units, whose threads tell of their ends through these.
    std::mutex m_endMutex;
    std::condition_variable m_ended;
    std::size_t m_nEnded = 0; // guarded by m_endMutex, as is m_nReaped
    std::size_t m_nReaped = 0;

    std::deque<HidInterfaceInfo> m_queue;             // found, waiting for their turn
    std::vector<std::unique_ptr<CUnitRun>> m_running; // under way
    std::map<std::string, UnitIdentity> m_finished;   // nodes whose unit has ended and that are still present
    std::size_t m_nStarted = 0;
    UnitCounts m_counts;
    std::optional<Ending> m_ending;
    std::optional<RunOutcome> m_one; // the unit of a run of one controller
};

} // namespace

int RunUnits(const CommandLine& line, CInterruptPolicy& policy, CReport& report, const CQX17UpdaterApp& app,
             std::shared_ptr<IHidPlatform> platform, std::shared_ptr<IHidPlatform> selected)
{
    CUnitsRun run(line, policy, report, app, std::move(platform), std::move(selected));
    return run.Run();
}

} // namespace qx17
