// The signals that ask a program to end (on POSIX systems SIGINT, SIGTERM and
// SIGHUP), taken by the program instead of ending it; one implementation per
// platform (posix/).
#pragma once

#include <functional>
#include <memory>

namespace qx17 {

// The signals that ask a program to end: SIGINT (Ctrl-C), SIGTERM and SIGHUP (a
// session that ends). While an object of this class lives they no longer end
// the program by themselves: `onSignal` is called with each one on a thread of
// the object's own, and the program decides. Make it before any other thread
// starts, so that no thread takes the signals in its place.
class CTerminationSignals {
public:
    explicit CTerminationSignals(std::function<void(int)> onSignal);
    ~CTerminationSignals();
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The signal's name ("SIGINT"), for messages.
const char* TerminationSignalName(int signal);
// The exit status of a program ended by `signal`, as a shell reports it (128 + its number).
inline int ExitStatusForSignal(int signal)
{
    return 128 + signal;
}
// Ends the program now, as `signal` would have ended it by itself.
[[noreturn]] void EndProgramBySignal(int signal);

} // namespace qx17
