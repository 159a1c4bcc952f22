// The system's HID devices: each platform's backend folder defines this one
// factory, and CMake builds the platform's folder only.
#pragma once

#include <memory>

#include "hid/hid_platform.h"

namespace qx17 {

// Never null; its Enumerate() fails when the system can't list its devices.
std::shared_ptr<IHidPlatform> MakeSystemHidPlatform();

} // namespace qx17
