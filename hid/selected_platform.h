// A HID platform narrowed to the interfaces that one selection names, so that
// "Connect" finds only the controller a person picked (qx17-updater-cli
// --device) while keeping the link's own search order and checks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hid/hid_platform.h"

namespace qx17 {

// A selection that names a serial number rather than a node or a port:
// "serial:A7B2" names the controller whose serial number is A7B2, and
// "serial:A7*" every controller whose serial number starts with A7. No node
// or port path starts with it.
inline constexpr std::string_view kSerialSelectionPrefix = "serial:";

// Outside text as the programs show it (app/support/shown_text.h) read back:
// "\xNN" (two hex digits, either case) is the byte NN, every other character
// is itself. A selection is read so, so that the node, port or serial that
// --list shows, or --list --json gives, picks its controller whatever bytes
// it holds; a selection written as it is (no "\x" in it) means itself.
std::string ReadShownText(std::string_view shown);

// `base` with only the interfaces that `selection` names: a device node, a
// port path, or a serial number as above, each read by ReadShownText; a "*"
// at the end of a serial is the pattern's, and a serial that itself ends in
// one is named exactly by writing that "*" as \x2A. The selection is
// looked up anew at every Enumerate, so a port path keeps naming whatever is
// plugged into that port. Where `base` can't list its interfaces, neither can
// this platform, and the search finds nothing rather than whatever comes first.
std::shared_ptr<IHidPlatform> MakeSelectedHidPlatform(std::shared_ptr<IHidPlatform> base, std::string selection);

} // namespace qx17
