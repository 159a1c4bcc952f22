#include "app/console/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qx17 {

bool WriteAll(int descriptor, std::string_view text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = ::write(descriptor, text.data() + written, text.size() - written);
        if (now > 0) {
            written += static_cast<std::size_t>(now);
            continue;
        }
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone who shares the pipe made it non-blocking: wait for room
            // as a blocking write would.
            pollfd room{descriptor, POLLOUT, 0};
            if (::poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return false;
    }
    return true;
}

} // namespace qx17
