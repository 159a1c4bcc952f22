// The console program on a pseudo-terminal of a set size, as a person at a
// terminal window runs it: standard input, output and error all the
// terminal, which says how wide and how high it is. What the program wrote
// comes back byte for byte, control sequences and all, for a test to play on
// a model of a terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qx17::test::cli {

struct TerminalRun {
    std::string output; // as the terminal received it (its line discipline turns "\n" into "\r\n")
    int status = -1;    // raw, as waitpid gives it
    bool timedOut = false; // killed after the limit
};

// Runs the program (ProgramCommand()) with `arguments` and the settings of
// `environment` on a terminal of `columns` by `rows`, until it ends or
// `limit` has passed.
TerminalRun RunOnTerminal(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
                          unsigned short columns, unsigned short rows, std::chrono::milliseconds limit);

} // namespace qx17::test::cli
