// What a request to end the program does, in each state of the session: the
// one rule that the console program, the Qt window and the Win32 window
// follow. They deliver the request (a signal, Ctrl-C, the console closing, a
// log-off or shutdown, the window's close box) and carry out the answer; none
// of them decides on its own. The rule in short: an update that has begun is
// never cut off.
#pragma once

#include <string_view>

#include "session/session_events.h"

namespace qx17 {

class CUpdateSession;

// Who asks the program to end.
enum class EndingRequest {
    Interrupt,   // Ctrl-C or Ctrl-Break, SIGINT, SIGTERM, SIGHUP
    SessionEnd,  // the console window closes, the user logs off, the system shuts down
    WindowClose, // the window's close box, Esc, "Cancel"
};

enum class EndingAnswer {
    EndNow,      // carry the request out at once
    AfterUpdate, // finish the update (or the station's unit) first, then end; a
                 // front end that is only asked (a query to end the session)
                 // says no for now
    Refuse,      // do nothing: the person who asked is there to ask again later
    StopWaiting, // cancel the wait, and end as the wait's end allows
};

struct EndingDecision {
    EndingAnswer answer = EndingAnswer::EndNow;
    // Why the end is put off, said where the request came from (standard
    // error, or the system's list of what holds up a log-off); empty unless
    // the answer is AfterUpdate.
    std::string_view reason;
};

EndingDecision DecideEnding(SessionActivity activity, EndingRequest request);

// The request that a termination signal makes: SIGINT is the person at the
// terminal; every other one (SIGTERM, SIGHUP, and on Windows the console's
// closing, a log-off or a shutdown, which arrive as SIGTERM) is the end of the
// session the program runs in.
EndingRequest EndingRequestForSignal(int signal);

// What a window's dialog is doing: an update from the press of "Update" until
// its worker has returned after the closing box; idle otherwise, as "Connect"
// runs on the window's own thread and so never meets a request.
SessionActivity WindowSessionActivity(const CUpdateSession& session);

// The reason a window gives the system while an update keeps the session
// from ending (shown in the system's list of programs that hold up a log-off).
inline constexpr std::wstring_view kUpdateBlocksSessionEnd = L"Firmware update in progress; do not switch off";

} // namespace qx17
