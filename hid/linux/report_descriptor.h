// What the link needs to know of a HID report descriptor: whether reports
// carry an ID byte, and the report lengths as the Windows HID capabilities
// state them (the largest report of a kind plus one byte for the report ID,
// present or not; 0 when the device has no report of that kind).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "hid/hid_platform.h"

namespace qx17 {

struct ReportDescriptorLayout {
    bool usesReportIds = false;
    HidCaps caps;
};

// Walks the descriptor's items. Returns nullopt when an item is cut short, a
// Pop has no matching Push, or a report would be longer than 65534 bytes.
std::optional<ReportDescriptorLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

} // namespace qx17
