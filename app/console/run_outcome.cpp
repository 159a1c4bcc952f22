/*
 * Turns a unit's identity and a run's outcome into JSON objects and lines of text. OutcomeJson
 * lays out the full set of fields, and RecordJson rearranges that same object for a record.
 * OutcomeUnit decides between the identity listed for a unit and the one reached on connecting,
 * and OutcomeLine builds its text on that choice. Nodes, ports and serial numbers pass through
 * ShownSafely on their way out, in JSON as in text.
 */
#include "app/console/run_outcome.h"

#include <array>

#include "app/support/host_name.h"
#include "app/support/run_stamp.h"
#include "app/support/shown_text.h"
#include "session/phase_words.h"

namespace qx17 {

JsonObject TextOrNull(const std::string& text)
{
    // JsonObject() is a JSON null, so a field without a value keeps its key.
    return text.empty() ? JsonObject() : JsonObject(text);
}

JsonObject ShownOrNull(const std::string& text)
{
    return text.empty() ? JsonObject() : JsonObject(ShownSafely(text));
}

std::string UnitIdentity::Name() const
{
    // The first text that isn't empty wins: without a serial number, a unit on port 1-1.2 is named
    // "1-1.2".
    return ShownSafely(!serial.empty() ? serial : !port.empty() ? port : node);
}

std::string UnitIdentity::Label() const
{
    if (serial.empty() && port.empty())
        return node.empty() ? std::string("no node") : ShownSafely(node);
    // At least one of serial number and port is known from here on, so the label can't come out
    // empty. Port alone gives "port 1-1.2", serial number alone "SIM0003", and both "SIM0003 (port
    // 1-1.2)".
    const std::string onPort = port.empty() ? "" : "port " + ShownSafely(port);
    return serial.empty() ? onPort : ShownSafely(serial) + (port.empty() ? "" : " (" + onPort + ")");
}

std::string UnitIdentity::Tag() const
{
    return std::string("[").append(Name()).append("] ");
}

JsonObject UnitIdentity::Json() const
{
    return {{"number", number}, {"serial", ShownOrNull(serial)}, {"port", ShownOrNull(port)}, {"node", ShownOrNull(node)}};
}

RunOutcome RunEnded(CRunStatus status)
{
    // The other fields keep their defaults, so OutcomeJson gives null for the unit, the versions,
    // the times and the failure.
    RunOutcome outcome;
    outcome.status = status;
    return outcome;
}

JsonObject OutcomeJson(const RunOutcome& outcome)
{
    JsonObject object{{"unit", outcome.unit ? outcome.unit->Json() : JsonObject()},
                      {"status", outcome.status.Word()},
                      {"exitStatus", outcome.status.Exit()}};
    object["program"] = QX17_VERSION_TEXT;
    object["runId"] = RunId();
    // Looked up at the first call and kept for the life of the process; later objects carry the
    // same host even if the system's name changes.
    static const std::string host = HostName();
    object["host"] = TextOrNull(host);
    object["variant"] = outcome.variant ? JsonObject(*outcome.variant) : JsonObject();
    object["node"] = ShownOrNull(outcome.node);
    object["port"] = ShownOrNull(outcome.port);
    object["serial"] = ShownOrNull(outcome.serial);
    object["oldVersion"] = TextOrNull(outcome.oldVersion);
    object["newVersion"] = TextOrNull(outcome.newVersion);
    object["firmwareVersion"] = TextOrNull(outcome.firmwareVersion);
    object["imageSha256"] = TextOrNull(outcome.imageSha256);
    // Tested as an optional and not by its value, so a duration of 0 ms is written as 0 and not as
    // null.
    object["durationMs"] = outcome.durationMs ? JsonObject(*outcome.durationMs) : JsonObject();
    object["startedAt"] = TextOrNull(outcome.startedAt);
    object["endedAt"] = TextOrNull(outcome.endedAt);
    // Null first, then replaced if there are counts, so the key is there either way. "failure"
    // below works the same.
    object["failedAttempts"] = JsonObject();
    if (outcome.failed) {
        // Named as the steps that make the exchanges are, in their order.
        constexpr std::array kExchanges{ExchangePhase::Start, ExchangePhase::Erase, ExchangePhase::Data,
                                        ExchangePhase::Version, ExchangePhase::End};
        // Each count is read by its exchange's enum value, not by its place in kExchanges; that
        // list only decides which keys there are and when each is added.
        JsonObject counts = JsonObject::object();
        for (const ExchangePhase exchange : kExchanges)
            counts[std::string(PhaseWord(PhaseOfExchange(exchange)))] =
                (*outcome.failed)[static_cast<std::size_t>(exchange)];
        object["failedAttempts"] = counts;
    }
    object["failure"] = JsonObject();
    if (outcome.failure) {
        // A failure with code 0 has null as its code, while its phase and reason are still given
        // as words.
        object["failure"] = {{"phase", std::string(PhaseWord(outcome.failure->phase))},
                             {"code", outcome.failure->code != 0 ? JsonObject(outcome.failure->code) : JsonObject()},
                             {"reason", std::string(FailureReasonText(outcome.failure->cause))},
                             {"advice", outcome.failure->advice}};
    }
    return object;
}

JsonObject RecordJson(const RunOutcome& outcome, const std::string& time)
{
    // Built from OutcomeJson, so a field added there reaches the records without a change here.
    // Such a field must not be called "time": the loop would write it over the record's own stamp.
    JsonObject fields = OutcomeJson(outcome);
    JsonObject record{{"unit", fields["unit"]}, {"time", time}};
    for (const auto& [key, value] : fields.items()) {
        if (key != "unit")
            record[key] = value;
    }
    return record;
}

UnitIdentity OutcomeUnit(const RunOutcome& outcome)
{
    // An outcome without a unit gets number 0, which sets it apart from the default number of 1.
    const std::uint32_t number = outcome.unit ? outcome.unit->number : 0;
    // A node in the outcome means a controller was reached, and then its serial number, port and
    // node are taken together, even where one is empty. If unit 3 was listed as SIM0003 but no
    // node was reached, the listed identity is returned unchanged.
    if (!outcome.node.empty() || !outcome.unit)
        return {number, outcome.serial, outcome.port, outcome.node};
    return *outcome.unit;
}

std::string OutcomeLine(const RunOutcome& outcome)
{
    const UnitIdentity unit = OutcomeUnit(outcome);
    // The two versions are added independently: an old one alone ends the line with ", 01.25", and
    // a new one after it adds " -> 01.26".
    return "Unit " + std::to_string(unit.number) + ": " + std::string(outcome.status.Word()) + ", " + unit.Label() +
           (outcome.oldVersion.empty() ? "" : ", " + ShownSafely(outcome.oldVersion)) +
           (outcome.newVersion.empty() ? "" : " -> " + ShownSafely(outcome.newVersion));
}

} // namespace qx17
