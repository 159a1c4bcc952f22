#include "app/support/host_name.h"

#include <sys/utsname.h>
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

std::string PlatformName()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return "POSIX";
    return std::string(name.sysname) + " " + name.release;
}

} // namespace qx17
