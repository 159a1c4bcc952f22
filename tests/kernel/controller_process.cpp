/*
 * Runs a program as a child with pipes on its standard input and output, waits for it to print its
 * ready line, and ends it by closing its input. The constructor forks, WaitReady() reads the
 * output until the line turns up, and Finish(), called directly or by the destructor, collects the
 * exit status. m_pid is above 0 only while there is a child to collect.
 */
#include "tests/kernel/controller_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qx17 {

namespace {

constexpr const char* kControllerName = "qx17-uhid-controller";
constexpr auto kExitGrace = std::chrono::seconds(5);

struct Pipe {
    CUniqueFd read;
    CUniqueFd write;
};

bool MakePipe(Pipe& pipe)
{
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the spare pipe ends out of the new program, which would otherwise hold
    // its own input open and never see it end. The copies that dup2() makes do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.read.Reset(fds[0]);
    pipe.write.Reset(fds[1]);
    return true;
}

// Waits for the child, giving it `grace` before killing it.
int Reap(pid_t pid, std::chrono::milliseconds grace)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it collects the child and leaves
            // no zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string ControllerProgramPath()
{
    if (const char* given = std::getenv("QX17_UHID_CONTROLLER"); given != nullptr && *given != '\0')
        return given;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path sibling = self.parent_path() / kControllerName;
        if (std::filesystem::exists(sibling, error))
            return sibling.string();
    }
    return kControllerName;
}

CControllerProcess::CControllerProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    Pipe input;
    Pipe output;
    if (!MakePipe(input) || !MakePipe(output))
        return;

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.emplace_back("--stop-on-eof");
    // Filled only once `words` is complete, since growing it could move the strings these pointers
    // refer to.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        ::dup2(input.read.Get(), STDIN_FILENO);
        ::dup2(output.write.Get(), STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return;
    m_pid = pid;
    // The child's ends close with the locals, so read() can report the end of the output. A failed
    // exec shows up that way too, and as exit status 127.
    m_toChild = std::move(input.write);
    m_fromChild = std::move(output.read);
}

CControllerProcess::~CControllerProcess()
{
    if (m_pid > 0)
        Finish();
}

bool CControllerProcess::WaitReady(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Text is kept between reads because the line may arrive split across two chunks.
    while (m_strOutput.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_fromChild.IsValid())
            return false;
        pollfd entry{m_fromChild.Get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        char chunk[256];
        const ssize_t got = ::read(m_fromChild.Get(), chunk, sizeof chunk);
        if (got <= 0)
            return false; // the child ended before it was ready
        m_strOutput.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

int CControllerProcess::Finish()
{
    if (m_pid <= 0)
        return -1;
    // Must come before Reap(): the end of its input is what makes the child exit, and without it
    // the grace period would run out and the child be killed.
    m_toChild.Reset();
    const int status = Reap(m_pid, std::chrono::duration_cast<std::chrono::milliseconds>(kExitGrace));
    m_pid = -1;
    m_fromChild.Reset();
    return status;
}

} // namespace qx17
