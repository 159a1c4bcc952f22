// The Linux backend of the HID platform port: hidraw nodes found through
// libudev.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "hid/hid_platform.h"

namespace qx17 {

// The hidraw devices of this system, in udev's order. Never null; its
// Enumerate() fails when udev can't list the devices.
std::shared_ptr<IHidPlatform> MakeLinuxHidPlatform();

// Reads the IDs from the HID_ID property of a hidraw node's "hid" parent,
// "BBBB:VVVVVVVV:PPPPPPPP" (bus, vendor, product in hexadecimal). Nullopt when
// the text has another form or an ID does not fit 16 bits.
std::optional<HidAttributes> ParseHidId(std::string_view text);

} // namespace qx17
