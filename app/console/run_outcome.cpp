#include "app/console/run_outcome.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "app/console/console_program.h"
#include "app/console/controllers.h"
#include "app/console/host_name.h"
#include "app/console/output.h"
#include "app/session/failure_texts.h"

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
    // Worked out with the calendar of <chrono> rather than gmtime, whose one
    // static result several units' threads would share.
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

const std::string& RunId()
{
    static const std::string id = [] {
        std::random_device source;
        std::string text;
        char part[16];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
            text += part;
        }
        return text;
    }();
    return id;
}

RunFailure ConnectFailure(const ConnectResult& result)
{
    return {ExchangePhase::Start, result.number, result.cause};
}

RunFailure UpdateFailure(const UpdateResult& result)
{
    return {result.failedPhase, result.number, result.cause};
}

std::string FailureLine(const RunFailure& failure)
{
    std::string what;
    if (failure.phase == ExchangePhase::Start)
        what = failure.cause == FailureCause::NoDevice || failure.cause == FailureCause::NoAccess
                   ? "nothing was updated"
                   : "the controller did not enter its upgrade mode";
    else
        what = "the update failed while " + std::string(PhaseDoing(failure.phase));
    if (failure.code != 0)
        what += " (" + std::to_string(failure.code) + ")";
    return what + ": " + std::string(FailureReasonText(failure.cause)) + "; " +
           std::string(FailureAdviceText(failure.cause));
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
        object["failure"] = {{"phase", std::string(PhaseName(outcome.failure->phase))},
                             {"code", outcome.failure->code != 0 ? JsonObject(outcome.failure->code) : JsonObject()},
                             {"reason", std::string(FailureReasonText(outcome.failure->cause))},
                             {"advice", std::string(FailureAdviceText(outcome.failure->cause))}};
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
