// The signals that ask a program to end, as POSIX names them: blocked from the
// first line of main and taken by the termination signals' own thread.
#pragma once

#include <signal.h>

namespace qx17 {

inline sigset_t TerminationSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace qx17
