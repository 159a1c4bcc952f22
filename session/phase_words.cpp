/*
 * Answers lookups in one constant table that ties each session step to its short word, its
 * sentence form and the exchange it makes, if any. Two lookups go by step through Row, the third
 * goes back from an exchange to its step.
 */
#include "session/phase_words.h"

#include <algorithm>
#include <array>

namespace qx17 {

namespace {

struct PhaseRow {
    SessionPhase phase;
    std::string_view word;
    std::string_view doing;
    std::optional<ExchangePhase> exchange;
};

// In the order an update goes through them.
constexpr std::array kPhases{
    PhaseRow{SessionPhase::StartUp, "start-up", "reading the descriptors and images", std::nullopt},
    PhaseRow{SessionPhase::Connect, "start", "greeting the controller", ExchangePhase::Start},
    PhaseRow{SessionPhase::Check, "check", "checking the image", std::nullopt},
    PhaseRow{SessionPhase::Erase, "erase", "erasing the flash", ExchangePhase::Erase},
    PhaseRow{SessionPhase::Data, "data", "writing the data", ExchangePhase::Data},
    PhaseRow{SessionPhase::Version, "version", "reading back the version", ExchangePhase::Version},
    PhaseRow{SessionPhase::End, "end", "closing the update", ExchangePhase::End},
    PhaseRow{SessionPhase::Restart, "restart", "waiting for the controller to restart", std::nullopt},
};

const PhaseRow& Row(SessionPhase phase)
{
    const auto row = std::ranges::find(kPhases, phase, &PhaseRow::phase);
    // A step without a row gets the start-up row, so the reference is valid for any value.
    return row != kPhases.end() ? *row : kPhases.front();
}

} // namespace

std::string_view PhaseWord(SessionPhase phase)
{
    return Row(phase).word;
}

std::string_view PhaseDoing(SessionPhase phase)
{
    return Row(phase).doing;
}

SessionPhase PhaseOfExchange(std::optional<ExchangePhase> exchange)
{
    // Must come before the search: an empty exchange would equal the empty field of the first row
    // and give StartUp.
    if (!exchange)
        return SessionPhase::Check;
    // Exchange Start, for example, gives Connect.
    const auto row = std::ranges::find(kPhases, exchange, &PhaseRow::exchange);
    return row != kPhases.end() ? row->phase : SessionPhase::Check;
}

} // namespace qx17
