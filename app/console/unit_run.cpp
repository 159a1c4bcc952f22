/*
 * Takes one unit from start-up to a final outcome on a thread of its own. Start launches Body,
 * which takes the times around Steps and passes the result to End. Steps begins with an outcome
 * that says no update was possible, fills it in as the session gets further, and returns early
 * wherever the run stops before the update. The owner gets the outcome through m_bDone and the
 * callback, and reads it only after Done() and Join().
 */
#include "app/console/unit_run.h"

#include <chrono>
#include <span>
#include <system_error>

#include "app/assembly/updater_app.h"
#include "app/support/image_digest.h"
#include "app/support/run_stamp.h"
#include "app/support/shown_text.h"
#include "descriptor/string_util.h"
#include "image/bin_image.h"

namespace qx17 {

// The session takes its platform from m_link, because the parameter has been moved from by then.
CUnitRun::CUnitRun(const UnitIdentity& identity, UnitLink link, const UnitRunSetup& setup, CReport& report,
                   std::function<void()> ended)
    : m_identity(identity)
    , m_setup(setup)
    , m_ended(std::move(ended))
    , m_link(std::move(link))
    , m_session(m_link.platform)
{
    if (m_setup.images)
        m_session.ShareImages(m_setup.images);
    m_report = report.Unit(identity, m_session);
    m_session.Subscribe(*m_report);
}

CUnitRun::~CUnitRun()
{
    // Destroying a joinable std::thread ends the program, and the thread's code uses this object's
    // members, so they must outlive it.
    Join();
}

void CUnitRun::Start()
{
    try {
        m_thread = std::thread([this] { Body(); });
    } catch (const std::system_error&) {
        // Without a thread, End runs on the caller's: the callback comes before Start returns, so
        // the caller must not hold a lock that the callback takes.
        End(Untouched(CRunStatus::Kind::UpdateNotPossible));
    }
}

void CUnitRun::Join()
{
    // Not joinable if no thread was started or it was joined before, so the destructor may call
    // this again after the owner has.
    if (m_thread.joinable())
        m_thread.join();
}

RunOutcome CUnitRun::Untouched(CRunStatus status) const
{
    RunOutcome outcome;
    outcome.status = status;
    outcome.unit = m_identity;
    outcome.node = m_identity.node;
    outcome.port = m_identity.port;
    outcome.serial = m_identity.serial;
    return outcome;
}

void CUnitRun::End(RunOutcome outcome)
{
    // The order matters: the report reads the outcome before it is moved away, the outcome is in
    // place before m_bDone lets the owner read it, and the callback comes last so that an owner it
    // wakes finds Done() true.
    m_report->Ended(outcome);
    m_outcome = std::move(outcome);
    m_bDone.store(true);
    m_ended();
}

void CUnitRun::Body()
{
    const std::string startedAt = UtcNow();
    RunOutcome outcome = Steps();
    outcome.startedAt = startedAt;
    outcome.endedAt = UtcNow();
    End(std::move(outcome));
}

RunOutcome CUnitRun::Steps()
{
    using Kind = CRunStatus::Kind;
    RunOutcome outcome = Untouched(Kind::UpdateNotPossible);
    // A start-up that failed leaves no image to write, which "Connect" then
    // reports as an update that is not possible.
    m_report->StartedUp(m_link.tracePhases ? m_setup.app->StartSession(m_session, m_link)
                                           : m_setup.app->StartSession(m_session));

    const ConnectResult connected = m_session.Connect();
    outcome.failed = FailedAttemptCounts{connected.failedStartAttempts, 0, 0, 0, 0};
    switch (connected.outcome) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::NotInUpgradeMode:
        outcome.status = Kind::NotInUpgradeMode;
        outcome.node = connected.node;
        outcome.failure = ConnectFailure(connected);
        return outcome;
    case ConnectOutcome::NoDevice:
    case ConnectOutcome::None:
        outcome.status = Kind::NoDevice;
        // Drops the count set above: with no controller reached, the outcome carries none.
        outcome.failed.reset();
        outcome.failure = ConnectFailure(connected);
        return outcome;
    }

    const DeviceVariant variant = connected.variant;
    outcome.variant = variant;
    // What "Connect" reached, which is the one listed where one was.
    outcome.node = connected.node;
    outcome.port = connected.port;
    outcome.serial = connected.serial;
    outcome.oldVersion = WideToUtf8(connected.version);
    const CBinBuffer& image = m_session.Image(variant);
    const std::wstring imageVersion = BinImageVersionText(image, m_session.Descriptors(), variant);
    outcome.firmwareVersion = WideToUtf8(imageVersion);
    // Said before anything is erased, so that nobody updates a unit without
    // knowing which.
    m_report->Connected(outcome);
    // Tested before updatePossible, so a connect-only run ends as Connected even where no update
    // could follow.
    if (m_setup.connectOnly) {
        outcome.status = Kind::Connected;
        return outcome;
    }
    // The status is still the UpdateNotPossible that the outcome began with.
    if (!connected.updatePossible)
        return outcome;

    // Only an equal version skips the unit; a controller whose version is newer than the image's
    // goes on to the update.
    if (m_setup.skipCurrent && connected.version == imageVersion) {
        m_report->Note("the controller already has version " + ShownSafely(outcome.oldVersion) +
                       "; nothing was erased (--skip-current)");
        outcome.status = Kind::Skipped;
        return outcome;
    }
    if (m_setup.ask &&
        !m_report->Confirm("Erase the controller (version " + ShownSafely(outcome.oldVersion) + ") and write version " +
                           WideToUtf8(imageVersion) + "? [y/N] ")) {
        m_report->Note("the update was declined; nothing was erased");
        outcome.status = Kind::Declined;
        return outcome;
    }

    // The shared digests go with the shared images; without them the session's own image is hashed
    // here, before the clock starts.
    outcome.imageSha256 = m_setup.images ? m_setup.digests.at(static_cast<std::size_t>(variant))
                                         : Sha256Hex(std::span<const std::uint8_t>(
                                               image.Data(), static_cast<std::size_t>(image.Size())));
    // The ways out without an update have all returned by now, so a declined or skipped unit never
    // triggers this callback.
    if (m_setup.beforeUpdate)
        m_setup.beforeUpdate();
    const auto started = std::chrono::steady_clock::now();
    if (m_session.StartUpdate())
        m_session.WaitForUpdate();
    // Covers the update alone, not connecting or the wait for an answer, and drops any part of a
    // millisecond: 61.2345 s is kept as 61234.
    outcome.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const UpdateResult updated = m_session.LastUpdate();
    // Replaces the count taken from Connect; the two are not added up.
    outcome.failed = updated.failedAttempts;
    if (updated.outcome == UpdateOutcome::Completed) {
        outcome.status = Kind::Completed;
        outcome.newVersion = WideToUtf8(updated.newVersion);
    } else {
        outcome.status = Kind::UpdateFailed;
        outcome.failure = UpdateFailure(updated);
    }
    return outcome;
}

} // namespace qx17
