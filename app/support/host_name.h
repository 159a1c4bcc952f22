// The machine's name, for records a support desk reads beside others'; one
// implementation per platform (posix/, windows/).
#pragma once

#include <string>

namespace qx17 {

// UTF-8; empty when the system does not say.
std::string HostName();
// The system the program runs on, with its release where known ("Linux 6.1.0").
std::string PlatformName();

} // namespace qx17
