#include "app/console/terminal.h"

#include <poll.h>
#include <unistd.h>

namespace qx17 {

// Terminals here take UTF-8 and the status line's control sequences as they are.
CTerminalSetup::CTerminalSetup()
    : m_bStatusLine(true)
{
}

CTerminalSetup::~CTerminalSetup() = default;

bool StandardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool StandardInputLineReady()
{
    // A terminal in its usual line mode makes input readable only at Enter.
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

void SkipStandardInputLine()
{
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got <= 0 || c == '\n')
            break;
    }
}

} // namespace qx17
