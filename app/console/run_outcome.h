// How a run, or one unit of a station, ended: the fields of the JSON result
// and record objects, and the lines that report a mistake.
#pragma once

#include <optional>
#include <string>

#include "app/console/json_lines.h"
#include "session/failure_texts.h"
#include "session/session_events.h"
#include "app/support/run_stamp.h"

namespace qx17 {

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

} // namespace qx17
