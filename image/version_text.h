// The one rule by which version bytes become text, shared by the image check
// and by the boot loader's version reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qx17 {

// Two upper-case hexadecimal digits per byte, "." between bytes, nothing before
// the first or after the last: {0x01, 0x1A} gives "01.1A". No bytes give "".
std::wstring FormatVersionText(std::span<const std::uint8_t> bytes);

} // namespace qx17
