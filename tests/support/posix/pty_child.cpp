/*
 * Runs the program to its end on a pseudo-terminal of a given size and collects what it writes
 * there. The child becomes the program through ExecProgram; the parent alternates poll and read on
 * the master side, then collects the raw wait status.
 */
#include "tests/support/posix/pty_child.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/posix/cli_child.h"

namespace qx17::test::cli {

TerminalRun RunOnTerminal(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
                          unsigned short columns, unsigned short rows, std::chrono::milliseconds limit)
{
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    int master = -1;
    // forkpty makes the terminal the child's standard input, output and error, so both output
    // streams arrive mixed in `run.output`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty");
    if (pid == 0)
        ExecProgram(environment, arguments);

    TerminalRun run;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Computed anew on each pass, so output doesn't extend the limit. The cast drops
        // fractions: 0.9 ms left counts as 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        char buffer[4096];
        // The result of read, not `revents`, decides whether the loop goes on, so output left
        // after a hang-up is still collected.
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.output.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Linux ends the master's reads with EIO once the program's side is
        // closed by all who had it.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break;
    }
    ::waitpid(pid, &run.status, 0);
    ::close(master);
    return run;
}

} // namespace qx17::test::cli
