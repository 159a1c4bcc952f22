#include "app/console/run_outcome.h"


#include "app/console/console_program.h"
#include "app/console/controllers.h"
#include "app/support/host_name.h"
#include "app/console/output.h"
#include "session/failure_texts.h"
#include "session/phase_words.h"

namespace qx17 {

namespace {

constexpr const char* kProgram = "qx17-updater-cli";

} // namespace

void ErrorLine(const std::string& message)
{
    StandardError().Write(std::string(kProgram) + ": " + message + "\n");
}

RunOutcome StatusOnly(const std::string& status, int exitStatus)
{
    RunOutcome outcome;
    outcome.status = status;
    outcome.exitStatus = exitStatus;
    return outcome;
}

JsonObject OutcomeJson(const RunOutcome& outcome)
{
    JsonObject object{{"status", outcome.status}, {"exitStatus", outcome.exitStatus}};
    object["program"] = QX17_VERSION_TEXT;
    object["runId"] = RunId();
    static const std::string host = HostName();
    object["host"] = TextOrNull(host);
    object["variant"] = outcome.variant ? JsonObject(*outcome.variant) : JsonObject();
    object["node"] = TextOrNull(outcome.node);
    object["port"] = TextOrNull(outcome.port);
    object["serial"] = TextOrNull(outcome.serial);
    object["oldVersion"] = TextOrNull(outcome.oldVersion);
    object["newVersion"] = TextOrNull(outcome.newVersion);
    object["firmwareVersion"] = TextOrNull(outcome.firmwareVersion);
    object["imageSha256"] = TextOrNull(outcome.imageSha256);
    object["durationMs"] = outcome.durationMs ? JsonObject(*outcome.durationMs) : JsonObject();
    object["startedAt"] = TextOrNull(outcome.startedAt);
    object["endedAt"] = TextOrNull(outcome.endedAt);
    if (outcome.failed) {
        const FailedAttemptCounts& failed = *outcome.failed;
        object["failedAttempts"] = {{"start", failed[0]}, {"erase", failed[1]}, {"data", failed[2]},
                                    {"version", failed[3]}, {"end", failed[4]}};
    } else {
        object["failedAttempts"] = JsonObject();
    }
    if (outcome.failure) {
        object["failure"] = {{"phase", std::string(PhaseWord(outcome.failure->phase))},
                             {"code", outcome.failure->code != 0 ? JsonObject(outcome.failure->code) : JsonObject()},
                             {"reason", std::string(FailureReasonText(outcome.failure->cause))},
                             {"advice", outcome.failure->advice}};
    } else {
        object["failure"] = JsonObject();
    }
    return object;
}

JsonObject ResultJson(const std::string& status, int exitStatus)
{
    return OutcomeJson(StatusOnly(status, exitStatus));
}

int Finish(const RunOutcome& outcome, CJsonLines* json)
{
    if (json != nullptr)
        json->Write("result", OutcomeJson(outcome));
    return outcome.exitStatus;
}

int ReportUsageError(const std::string& message, CJsonLines* json, const char* kind)
{
    if (json != nullptr) {
        json->Write("error", {{"kind", kind}, {"message", message}});
        json->Write("result", OutcomeJson(StatusOnly(std::string(kind) + "-error", kExitUsage)));
    } else {
        ErrorLine(message);
    }
    return kExitUsage;
}

} // namespace qx17
