// Text from outside the program (a device's serial number or product string, a
// node's path, the system's messages) on its way to a terminal, a log or JSON.
#pragma once

#include <string>
#include <string_view>

namespace qx17 {

// `text` (UTF-8) in the one form the programs show outside text in, which can
// pass for nothing else: every byte of a control character (C0, DEL, C1), of
// a character that is invisible or changes how the text around it reads
// (format characters such as the right-to-left override and the zero-width
// space, the other invisible ones, line and paragraph separators, spaces
// other than the plain space) and every byte that is not part of valid UTF-8
// is written as \xNN (upper-case hex digits), so that no device can move the
// cursor, clear the screen, retitle the terminal or make one text look like
// another. A backslash is written \x5C where it would otherwise start what
// reads as such an escape (before an "x", or before a byte written as \xNN),
// so that the four characters \x0A never look like a line feed; elsewhere,
// as in a Windows path, it stays as it is. Printable text, accents and all,
// is kept.
//
// The form is lossless: reading "\xNN" as the byte NN and every other
// character as itself gives `text` back (ReadShownText in
// hid/selected_platform.h, which --device uses), so two different texts
// never look the same.
std::string ShownSafely(std::string_view text);

} // namespace qx17
