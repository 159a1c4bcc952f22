// The few things the console program asks of the terminal, one
// implementation per platform (posix/, windows/).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qx17 {

// Makes standard output and standard error ready for the program's UTF-8 text
// and the status line's control sequences where the platform needs that; the
// returned object puts back what it changed.
class CTerminalSetup {
public:
    CTerminalSetup();
    ~CTerminalSetup();
    CTerminalSetup(const CTerminalSetup&) = delete;
    CTerminalSetup& operator=(const CTerminalSetup&) = delete;

    // Whether standard error can redraw the status line in place.
    bool StatusLineSupported() const { return m_bStatusLine; }

private:
    bool m_bStatusLine = false;
    unsigned m_nSavedOutputCodePage = 0;
    unsigned long m_nSavedErrorMode = 0;
    bool m_bRestoreErrorMode = false;
};

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};
// The size of the terminal on standard error as it is now: a person may
// resize the window at any moment, so it is asked again before each redraw.
// Zero for what the terminal does not say.
TerminalSize StandardErrorSize();

// True once a whole line (Enter) can be read from standard input without
// waiting; also true at its end, so that a closed input never stalls a box.
bool StandardInputLineReady();
// Reads and drops standard input up to and including the next line break.
void SkipStandardInputLine();
// The next line of standard input without its line break; nullopt at its end
// with nothing read. Read without the C library's streams, whose lock a
// program that ends at once (a signal at the question) would otherwise wait
// for.
std::optional<std::string> ReadStandardInputLine();

// Whether standard output and standard error lead to one place (one terminal,
// pipe or file), where the order of their lines shows. Where the platform
// can't tell, true.
bool StandardOutputAndErrorAreOnePlace();

} // namespace qx17
