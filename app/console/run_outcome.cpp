#include "app/console/run_outcome.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/console/console_program.h"
#include "app/console/controllers.h"
#include "app/console/output.h"

namespace qx17 {

namespace {

constexpr const char* kProgram = "qx17-updater-cli";

} // namespace

void ErrorLine(const std::string& message)
{
    StandardError().Write(std::string(kProgram) + ": " + message + "\n");
}

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    if (const std::tm* converted = std::gmtime(&seconds))
        utc = *converted;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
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
    object["variant"] = outcome.variant ? JsonObject(*outcome.variant) : JsonObject();
    object["node"] = TextOrNull(outcome.node);
    object["port"] = TextOrNull(outcome.port);
    object["serial"] = TextOrNull(outcome.serial);
    object["oldVersion"] = TextOrNull(outcome.oldVersion);
    object["newVersion"] = TextOrNull(outcome.newVersion);
    object["imageSha256"] = TextOrNull(outcome.imageSha256);
    object["durationMs"] = outcome.durationMs ? JsonObject(*outcome.durationMs) : JsonObject();
    if (outcome.failed) {
        const FailedAttemptCounts& failed = *outcome.failed;
        object["failedAttempts"] = {{"start", failed[0]}, {"erase", failed[1]}, {"data", failed[2]},
                                    {"version", failed[3]}, {"end", failed[4]}};
    } else {
        object["failedAttempts"] = JsonObject();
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
