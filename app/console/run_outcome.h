// How a run, or one unit of a station, ended: the fields of the JSON result
// and record objects, and the lines that report a mistake.
#pragma once

#include <optional>
#include <string>

#include "app/console/json_lines.h"
#include "app/session/session_events.h"

namespace qx17 {

// Why a run did not complete, in the session's terms and in plain words.
struct RunFailure {
    // The exchange that failed; nullopt for an update refused before the
    // controller was touched (the image check).
    std::optional<ExchangePhase> phase;
    int code = 0; // the number of the log's line; 0 where it has none
    FailureCause cause = FailureCause::None;
};

RunFailure ConnectFailure(const ConnectResult& result);
RunFailure UpdateFailure(const UpdateResult& result);
// The line that explains a failure on standard error ("... failed while
// writing the data (1835): the controller left the bus; plug it in ...").
std::string FailureLine(const RunFailure& failure);

struct RunOutcome {
    std::string status;
    int exitStatus = 0;
    std::optional<DeviceVariant> variant;
    std::string node;
    std::string port;
    std::string serial;
    std::string oldVersion;
    std::string newVersion;
    std::string imageSha256;
    // The version of the image the program carries for the controller's variant.
    std::string firmwareVersion;
    std::string startedAt; // UTC, as UtcNow gives it
    std::string endedAt;
    std::optional<long long> durationMs;
    std::optional<FailedAttemptCounts> failed;
    std::optional<RunFailure> failure;
};

RunOutcome StatusOnly(const std::string& status, int exitStatus);
// Every field, null where it does not apply.
JsonObject OutcomeJson(const RunOutcome& outcome);
// Writes the result object (with JSON) and returns the exit status.
int Finish(const RunOutcome& outcome, CJsonLines* json);

// "qx17-updater-cli: MESSAGE" on standard error.
void ErrorLine(const std::string& message);
// The time now, as ISO 8601 in UTC with milliseconds.
std::string UtcNow();
// One ID per run of the program (32 hex digits), so that the records and the
// log of one run can be found together.
const std::string& RunId();

} // namespace qx17
