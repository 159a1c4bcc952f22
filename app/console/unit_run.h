// CUnitRun: one unit's run, the same in every mode of the console program: its
// session's start-up, "Connect", the question or --skip-current, the update
// and its outcome, on a thread of its own. It writes nothing itself: what it
// and its session say goes through the unit's report.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/assembly/updater_app.h"
#include "app/console/report.h"
#include "app/console/run_outcome.h"
#include "hid/hid_platform.h"
#include "session/loaded_images.h"
#include "session/update_session.h"

namespace qx17 {

// What every unit of a run shares.
struct UnitRunSetup {
    const CQX17UpdaterApp* app = nullptr;
    // Loaded once for every unit; null where they can't be (each session then
    // loads its own and logs why).
    std::shared_ptr<const CLoadedImages> images;
    // Each variant's image's SHA-256, made once for all units.
    std::array<std::string, kVariantCount> digests;
    bool connectOnly = false;
    bool skipCurrent = false;
    // Ask before erasing (a terminal, no --yes).
    bool ask = false;
    // Called on the unit's thread just before its update starts.
    std::function<void()> beforeUpdate;
};

class CUnitRun {
public:
    // `link` is what the unit's session opens: narrowed to the unit where
    // units run side by side, and where a trace is kept the unit's own view
    // of it (none for a single update, whose trace is the program's). `ended`
    // is called on the unit's thread once its outcome is kept.
    CUnitRun(const UnitIdentity& identity, UnitLink link, const UnitRunSetup& setup, CReport& report,
             std::function<void()> ended);
    ~CUnitRun();
    CUnitRun(const CUnitRun&) = delete;
    CUnitRun& operator=(const CUnitRun&) = delete;

    // Starts the unit's thread; when none can be started, the unit ends at
    // once, its controller untouched.
    void Start();
    bool Done() const { return m_bDone.load(); }
    void Join();

    const UnitIdentity& Identity() const { return m_identity; }
    // Read once Done() is true and the thread joined.
    const RunOutcome& Outcome() const { return m_outcome; }

private:
    void Body();
    RunOutcome Steps();
    RunOutcome Untouched(CRunStatus status) const;
    void End(RunOutcome outcome);

    const UnitIdentity m_identity;
    const UnitRunSetup& m_setup;
    const std::function<void()> m_ended;
    const UnitLink m_link; // before the session, which is made with its platform
    CUpdateSession m_session;
    std::unique_ptr<CUnitReport> m_report;
    RunOutcome m_outcome; // written by the unit's thread before m_bDone
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

} // namespace qx17
