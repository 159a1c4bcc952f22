// The words for the steps of a session, from one table: what the outputs call
// a step (the JSON Lines, the records, the board of units), what a sentence
// says it does, and the exchange with the controller it makes, by which
// failed attempts and failures are counted.
#pragma once

#include <optional>
#include <string_view>

#include "session/session_events.h"

namespace qx17 {

// "start-up", "start" (the greeting with the start code, in "Connect"),
// "check", "erase", "data", "version", "end", "restart". A step that makes an
// exchange has the exchange's name, so a failure and the failed attempts of
// that exchange are named by the same word.
std::string_view PhaseWord(SessionPhase phase);
// The step as a sentence takes it: "greeting the controller", "erasing the flash".
std::string_view PhaseDoing(SessionPhase phase);
// The step that makes `exchange`; Check for none (an update refused by the
// image check, before the controller was touched).
SessionPhase PhaseOfExchange(std::optional<ExchangePhase> exchange);

} // namespace qx17
