// The SHA-256 of a firmware image, for the console program's outcome and the
// header of a trace; one implementation per platform (posix/: OpenSSL's
// libcrypto, windows/: CNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qx17 {

// 64 lower-case hexadecimal digits; empty when the digest can't be made.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace qx17
