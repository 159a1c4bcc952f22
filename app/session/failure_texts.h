// Plain words for a failure, beside the log's own line and number: what went
// wrong and what the person in front of the controller should do next.
#pragma once

#include <optional>
#include <string_view>

#include "app/session/session_events.h"

namespace qx17 {

// What went wrong, in a few words ("the controller left the bus").
std::string_view FailureReasonText(FailureCause cause);
// What to do next ("plug it in again in its boot loader ...").
std::string_view FailureAdviceText(FailureCause cause);
// The exchange's name as records and JSON give it: "start", "erase", "data",
// "version", "end"; "check" for an update refused before the controller was
// touched.
std::string_view PhaseName(std::optional<ExchangePhase> phase);
// The step as a sentence takes it: "erasing the flash", "writing the data".
std::string_view PhaseDoing(std::optional<ExchangePhase> phase);

} // namespace qx17
