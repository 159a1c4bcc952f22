// What an update session tells its observers: one ordered stream of events,
// and the outcomes of "Connect" and of an update as typed values. A front end
// learns everything it shows or reports from here, never from a window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "descriptor/descriptor.h"

namespace qx17 {

// How the last "Connect" ended.
enum class ConnectOutcome { None, NoDevice, NotInUpgradeMode, Connected };
// How the last update ended.
enum class UpdateOutcome { None, Running, Completed, Failed, NotStarted };

// The exchanges with the controller, for counting their failed attempts.
enum class ExchangePhase { Start, Erase, Data, Version, End };
inline constexpr std::size_t kExchangePhaseCount = 5;
using FailedAttemptCounts = std::array<std::uint32_t, kExchangePhaseCount>;

// What went wrong, as far as the link can tell; each has its plain words and
// its next step (session_texts.h).
enum class FailureCause {
    None,
    NoDevice,      // "Connect" found no controller in its boot loader
    NoAccess,      // a controller is there, but this user may not open it
    NoAnswer,      // no reply came within the time-out
    NotSent,       // a report could not be sent within the time-out
    Refused,       // the controller answered that it would not
    Nonsense,      // a reply that made no sense
    LeftBus,       // the controller left the bus
    NotConnected,  // the link was closed: no controller was connected
    ImageMismatch, // the image does not fit the controller; nothing was sent
};

// The steps of a session, as an observer sees them begin.
enum class SessionPhase {
    StartUp, // descriptors and images are read and checked
    Connect, // the controller is looked for and asked to enter upgrade mode
    Check,   // the image is checked against the connected controller, nothing sent yet
    Erase,
    Data,
    Version,
    End,
    Restart, // the controller restarts into its new firmware
};

// What a session is doing, for the rule that decides what a request to end
// the program does (app/dialog/ending_rule.h).
enum class SessionActivity {
    Idle,             // start-up done, nothing running; also listing and start-up itself
    Connecting,       // "Connect" is asking for the controller
    Updating,         // an update's worker is running, its closing box included
    UnitRunning,      // a station is updating one unit
    WaitingForDevice, // waiting for a controller to arrive or to leave
};

// The bar's range: an update's data reports move it from 0 to here.
inline constexpr int kProgressMax = 1000;

struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::None;
    DeviceVariant variant = 0;
    // The link's path (the device node); empty when no controller was found.
    std::string node;
    // Its USB port path and serial number, where the platform lists them;
    // empty otherwise.
    std::string port;
    std::string serial;
    // The version the controller reported; empty unless connected.
    std::wstring version;
    std::uint32_t failedStartAttempts = 0;
    // The number that identifies the failure, as the log gives it (408 when
    // the controller is not in upgrade mode); 0 otherwise.
    int number = 0;
    // Connected, with a checked image for the controller's variant.
    bool updatePossible = false;
    // Why it did not connect; None when connected.
    FailureCause cause = FailureCause::None;
    // For a controller the platform would not open (NoAccess): what to do
    // about it, in the platform's own words.
    std::string accessAdvice;
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::None;
    // Where a failed update gave up: nullopt when it failed before the
    // controller was touched (the image check) or did not fail.
    std::optional<ExchangePhase> failedPhase;
    // Why it gave up (the last attempt's cause, or the controller leaving the
    // bus when any attempt saw it go); None unless failed.
    FailureCause cause = FailureCause::None;
    // The number of the final line (1694 for an erase that gave up, ...); 0
    // for a completed update and for a failed image check.
    int number = 0;
    // The final line and box of the update ("Update complete, ..." or the failure).
    std::wstring message;
    // The version read back; empty unless completed.
    std::wstring newVersion;
    // Failed attempts of each exchange in this update (the start code's are
    // those of the "Connect" before it).
    FailedAttemptCounts failedAttempts{};
};

// Receives a session's events, in the order they happen, on the thread that
// causes them: start-up and "Connect" on the caller's thread, an update on its
// worker. An observer that draws must hand the events to its own thread.
class ISessionObserver {
public:
    virtual ~ISessionObserver() = default;

    // One line of the log, with the system's own texts.
    virtual void OnLog(const std::wstring& line) = 0;
    // A box to show. The session goes on once this returns: an observer that
    // shows a box returns when the user has closed it.
    virtual void OnBox(const std::wstring& text) = 0;
    virtual void OnPhase(SessionPhase /*phase*/) {}
    virtual void OnProgressRange(int /*low*/, int /*high*/) {}
    // The bar's position during the data phase; it only rises.
    virtual void OnProgress(int /*position*/) {}
    // The end of "Connect", after its last line and box.
    virtual void OnConnectEnded(const ConnectResult& /*result*/) {}
    // On the worker, before anything of the update is done.
    virtual void OnUpdateBegun() {}
    // The update's outcome is decided; its final line and box follow.
    virtual void OnUpdateDecided(const UpdateResult& /*result*/) {}
    // The update's last event, after the final box has been closed.
    virtual void OnUpdateEnded(const UpdateResult& /*result*/) {}
    // The worker has returned from the update (WorkerRunning() is false): a
    // new update may start at once. The worker's very last event; it must not
    // wait for anything, since WaitForUpdate waits for it.
    virtual void OnWorkerReturned() {}
};

} // namespace qx17
