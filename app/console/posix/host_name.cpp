#include "app/console/host_name.h"

#include <unistd.h>

#include <array>

namespace qx17 {

std::string HostName()
{
    // POSIX leaves a name that fills the buffer unterminated; one byte more
    // than the longest name keeps it terminated.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

} // namespace qx17
