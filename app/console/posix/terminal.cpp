#include "app/console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

TerminalSize StandardErrorSize()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return {};
    return {size.ws_col, size.ws_row};
}

bool StandardInputLineReady()
{
    // A terminal in its usual line mode makes input readable only at Enter.
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

std::optional<std::string> ReadStandardInputLine()
{
    // A byte at a time: whatever follows the line stays for the next reader.
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n')
            return line;
        line += c;
    }
}

void SkipStandardInputLine()
{
    ReadStandardInputLine();
}

bool StandardOutputAndErrorAreOnePlace()
{
    struct stat out{};
    struct stat err{};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0)
        return true;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

} // namespace qx17
