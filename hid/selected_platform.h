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

// `base` with only the interfaces that `selection` names: a device node, a
// port path, or a serial number as above. The selection is
// looked up anew at every Enumerate, so a port path keeps naming whatever is
// plugged into that port. Where `base` can't list its interfaces, neither can
// this platform, and the search finds nothing rather than whatever comes first.
std::shared_ptr<IHidPlatform> MakeSelectedHidPlatform(std::shared_ptr<IHidPlatform> base, std::string selection);

} // namespace qx17
