// A HID platform narrowed to the interfaces that one selection names, so that
// "Connect" finds only the controller a person picked (qx17-updater-cli
// --device) while keeping the link's own search order and checks.
#pragma once

#include <memory>
#include <string>

#include "hid/hid_platform.h"

namespace qx17 {

// `base` with only the interfaces that `selection` names. The selection is
// looked up anew at every Enumerate, so a port path keeps naming whatever is
// plugged into that port. Where `base` can't list its interfaces (see
// IHidPlatform::ListInterfaces), Enumerate finds nothing.
std::shared_ptr<IHidPlatform> MakeSelectedHidPlatform(std::shared_ptr<IHidPlatform> base, std::string selection);

} // namespace qx17
