#include "app/signals/process_start.h"

#include "app/signals/posix/termination_set.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qx17 {

void PrepareProcess()
{
    const sigset_t ending = TerminationSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // A write to a pipe whose reader has gone now fails with EPIPE instead.
    // An output file that outgrows a size limit likewise fails with EFBIG.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, since those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            // Without /dev/null the program can't keep its output apart from
            // its files; it must not go on.
            std::_Exit(127);
        }
    }
}

} // namespace qx17
