// The built console program as a child process, for tests that run it as a
// person or a script does: its standard output read line by line as it comes,
// its standard error in a file, signals sent to it at chosen moments.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx17::test::cli {

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// In a forked child: runs the program with `arguments`, with the settings of
// `environment` (NAME=value words) in place of any QX17_DEVICE or
// QX17_SIM_SCRIPT of the test's own.
[[noreturn]] inline void ExecProgram(const std::vector<std::string>& environment, const std::vector<std::string>& arguments)
{
    ::unsetenv("QX17_DEVICE");
    ::unsetenv("QX17_SIM_SCRIPT");
    for (const std::string& setting : environment)
        ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(QX17_CLI_PATH)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(QX17_CLI_PATH, argv.data());
    ::_exit(127);
}

// The program as a child process: its standard output read line by line as it
// comes, its standard error kept in a file, standard input empty.
class CChild {
public:
    CChild(const std::vector<std::string>& environment, const std::vector<std::string>& arguments,
           const std::filesystem::path& errPath)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
            ExecProgram(environment, arguments);
        }
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }

    ~CChild()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_out != nullptr)
            std::fclose(m_out);
    }

    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The next line of standard output without its newline; nullopt at the end.
    std::optional<std::string> NextLine()
    {
        std::string line;
        for (int c; (c = std::fgetc(m_out)) != EOF;) {
            if (c == '\n') {
                m_lines.push_back(line);
                return line;
            }
            line += static_cast<char>(c);
        }
        return std::nullopt;
    }

    // Reads lines until one makes `wanted` true; false at the end of the output.
    bool ReadUntil(const std::function<bool(const std::string&)>& wanted)
    {
        while (const auto line = NextLine()) {
            if (wanted(*line))
                return true;
        }
        return false;
    }

    void Signal(int signal) { ::kill(m_pid, signal); }

    // Reads the rest of the output and waits for the program's end.
    int Wait()
    {
        while (NextLine()) {
        }
        int raw = 0;
        ::waitpid(m_pid, &raw, 0);
        m_status = raw;
        return raw;
    }

    const std::vector<std::string>& OutputLines() const { return m_lines; }

private:
    pid_t m_pid = -1;
    std::FILE* m_out = nullptr;
    std::vector<std::string> m_lines;
    std::optional<int> m_status;
};

inline int ExitStatus(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace qx17::test::cli
