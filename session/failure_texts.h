// Plain words for a failure, beside the log's own line and number: what went
// wrong and what the person in front of the controller should do next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/session_events.h"

namespace qx17 {

// What went wrong, in a few words ("the controller left the bus").
std::string_view FailureReasonText(FailureCause cause);
// What to do next ("plug it in again in its boot loader ..."). Empty for
// NoAccess, whose advice is the platform's (ConnectResult::accessAdvice).
std::string_view FailureAdviceText(FailureCause cause);

// Why a Connect or an update did not complete, in the session's terms.
struct RunFailure {
    // The step that failed (session/phase_words.h): Connect for the greeting,
    // Check for an update refused before the controller was touched.
    SessionPhase phase = SessionPhase::Check;
    int code = 0; // the number of the log's line; 0 where it has none
    FailureCause cause = FailureCause::None;
    // What to do next: the cause's own advice, or the platform's for a
    // controller it would not open.
    std::string advice;
};

RunFailure ConnectFailure(const ConnectResult& result);
RunFailure UpdateFailure(const UpdateResult& result);
// The one line that explains a failure ("the update failed while writing the
// data (1835): the controller left the bus; plug it in ...").
std::string FailureLine(const RunFailure& failure);

// What a failed update left in the controller, for a person who must know
// whether it can still be used: erased once the erase code was accepted, maybe
// erased when the erase got no answer it could trust, untouched otherwise
// (empty then).
std::string_view ErasureNote(const UpdateResult& result);

} // namespace qx17
