/*
 * Runs the console program as a child whose standard output comes back through a pipe. The
 * constructor forks; the child redirects its three standard streams and becomes the program, while
 * the parent keeps the read end. All reading goes through NextLine, which blocks until a line or
 * the end comes and records what it read. Wait drains the output, then collects the status, which
 * tells the destructor that nothing is left to kill.
 */
#include "tests/support/posix/cli_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace qx17::test::cli {

std::string BuiltProgram()
{
    return QX17_CLI_PATH;
}

// Words are cut at white space and quotes have no meaning, so a path with a space in it can't be
// given.
std::vector<std::string> ProgramCommand()
{
    const char* command = std::getenv("QX17_CLI_COMMAND");
    if (command == nullptr || *command == '\0')
        return {BuiltProgram()};
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void ExecProgram(const std::vector<std::string>& environment, const std::vector<std::string>& arguments)
{
    ::unsetenv("QX17_DEVICE");
    ::unsetenv("QX17_SIM_SCRIPT");
    // putenv keeps the pointer instead of copying, so the strings must live until the exec.
    for (const std::string& setting : environment)
        ::putenv(const_cast<char*>(setting.c_str()));
    const std::vector<std::string> command = ProgramCommand();
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The exec calls need this null end mark. execvp searches PATH for a name without a slash and
    // returns only on failure; _exit then skips the exit handlers and buffers inherited from the
    // test.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

CChild::CChild(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
               const std::filesystem::path& errPath)
{
    int out[2];
    // Close-on-exec keeps the original ends out of the program; the copy that dup2 makes on
    // standard output doesn't inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_pid = ::fork();
    // A throwing constructor gets no destructor call, so both ends are closed here.
    if (m_pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("fork");
    }
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ExecProgram(environment, arguments);
    }
    ::close(out[1]);
    // The parent's write end is closed by now; while it stayed open, reading would never reach the
    // end.
    m_out = ::fdopen(out[0], "r");
}

CChild::~CChild()
{
    // Once Wait has collected the child, its process number may belong to another process and must
    // not be signalled.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
    if (m_out != nullptr)
        std::fclose(m_out);
}

std::optional<std::string> CChild::NextLine()
{
    std::string line;
    int c = EOF;
    while ((c = std::fgetc(m_out)) != EOF && c != '\n')
        line += static_cast<char>(c);
    // Only an end with nothing read is the end: a blank line stops at '\n' and is returned as "".
    if (c == EOF && line.empty())
        return std::nullopt;
    m_lines.push_back(line);
    m_arrivals.push_back(Clock::now());
    return line;
}

bool CChild::ReadUntil(const std::function<bool(const std::string&)>& wanted)
{
    while (const auto line = NextLine()) {
        if (wanted(*line))
            return true;
    }
    return false;
}

void CChild::Signal(int signal)
{
    ::kill(m_pid, signal);
}

int CChild::Wait()
{
    // Draining comes first, because a program blocked on a full pipe would never exit.
    while (NextLine()) {
    }
    int raw = 0;
    ::waitpid(m_pid, &raw, 0);
    m_status = raw;
    return raw;
}

int ExitStatus(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace qx17::test::cli
