// Text from outside the program (a device's serial number or product string, a
// node's path, the system's messages) on its way to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace qx17 {

// `text` (UTF-8) with every control character (C0, DEL, C1) and every byte
// that is not part of valid UTF-8 written as \xNN, so that no device can move
// the cursor, clear the screen or retitle the terminal through what the program prints. Printable text, accents and all,
// is kept as it is.
std::string ShownSafely(std::string_view text);

} // namespace qx17
