// What the console program says of a unit and of a run: the unit's identity
// (the "unit" object of every JSON Lines object about it) and the fields of
// the "result" and "record" objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/console/json_lines.h"
#include "app/console/run_status.h"
#include "session/failure_texts.h"
#include "session/session_events.h"

namespace qx17 {

// Which unit, as it was found: its number in the run (going on from the last
// unit of the record file), and what the platform listed of it; empty where
// nothing was listed (a platform that can't list, a run that found none).
struct UnitIdentity {
    std::uint32_t number = 1;
    std::string serial;
    std::string port;
    std::string node;

    // How people tell units apart: the serial number, else the port, else
    // the node; made safe for a terminal.
    std::string Name() const;
    // "SIM0003 (port 1-1.2)": the serial number on the unit's label, then the
    // port it is plugged into; the node only where neither is known. Made
    // safe for a terminal.
    std::string Label() const;
    // "[SIM0003] ": what each line of one of several units starts with.
    std::string Tag() const;
    JsonObject Json() const;
};

struct RunOutcome {
    CRunStatus status = CRunStatus::Kind::UsageError;
    // The unit this is about; none for a run's own end (a station's, an error's).
    std::optional<UnitIdentity> unit;
    std::optional<DeviceVariant> variant;
    // What "Connect" reached.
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

// The outcome of a run that ends as `status` without a unit.
RunOutcome RunEnded(CRunStatus status);
// Every field of the schema, "unit" first; null where it does not apply.
JsonObject OutcomeJson(const RunOutcome& outcome);
// A record's fields: the outcome's, with "time" (when the unit was recorded) after "unit".
JsonObject RecordJson(const RunOutcome& outcome, const std::string& time);
// The unit an outcome is about, as "Connect" reached it where it did.
UnitIdentity OutcomeUnit(const RunOutcome& outcome);
// "Unit 3: completed, SIM0003 (port 1-1.2), 01.25 -> 01.26": a unit's end in text.
std::string OutcomeLine(const RunOutcome& outcome);

// A JSON string, or null for an empty text.
JsonObject TextOrNull(const std::string& text);
// What a device or the system says (a node, a port, a serial number) as a
// JSON string in the form the programs show it (ShownSafely): lossless, so
// two different serial numbers never read the same, and what --device takes
// back; null for an empty text.
JsonObject ShownOrNull(const std::string& text);

} // namespace qx17
