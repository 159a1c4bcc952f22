// The machine's name, for records a support desk reads beside others'; one
// implementation per platform (posix/, windows/).
#pragma once

#include <string>

namespace qx17 {

// UTF-8; empty when the system does not say.
std::string HostName();

} // namespace qx17
