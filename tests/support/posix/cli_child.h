// The console program as a child process, for tests that run it as a person
// or a script does: its standard output read line by line as it comes, each
// line stamped when it arrived, its standard error in a file, standard input
// empty, signals sent to it at chosen moments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx17::test::cli {

using Clock = std::chrono::steady_clock;

// The console program this build made.
std::string BuiltProgram();
// The words that start the program under test: BuiltProgram(), or those of
// QX17_CLI_COMMAND, separated by spaces, when it is set
// (scripts/test-windows.sh: the Windows build's .exe under Wine).
std::vector<std::string> ProgramCommand();

// In a forked child: runs the program with `arguments`, with the settings of
// `environment` (NAME=value words) in place of any QX17_DEVICE or
// QX17_SIM_SCRIPT of the test's own.
[[noreturn]] void ExecProgram(const std::vector<std::string>& environment, const std::vector<std::string>& arguments);

class CChild {
public:
    // Starts the program; its standard error goes to `errPath`.
    CChild(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
           const std::filesystem::path& errPath);
    // A program still running is killed and waited for.
    ~CChild();

    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The next line of standard output without its newline (a last line
    // without one included); nullopt at the end.
    std::optional<std::string> NextLine();
    // Reads lines until one makes `wanted` true; false at the end of the output.
    bool ReadUntil(const std::function<bool(const std::string&)>& wanted);
    void Signal(int signal);
    // Reads the rest of the output and waits for the program's end; the raw
    // status of waitpid.
    int Wait();

    const std::vector<std::string>& OutputLines() const { return m_lines; }
    // When each of OutputLines reached the test, by the test's own clock:
    // never earlier than the program wrote it.
    const std::vector<Clock::time_point>& Arrivals() const { return m_arrivals; }

private:
    pid_t m_pid = -1;
    std::FILE* m_out = nullptr;
    std::vector<std::string> m_lines;
    std::vector<Clock::time_point> m_arrivals;
    std::optional<int> m_status;
};

// The exit status of a raw waitpid status; -1 for a program ended by a signal.
int ExitStatus(int raw);

} // namespace qx17::test::cli
