// The size of every report that goes to the controller or comes back from it,
// which both the boot loader's frame (boot_report.h) and the link that carries
// it (hid/hid_device.h) are built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx17 {

// Every report written or read: a report ID byte and 32 bytes.
inline constexpr std::size_t kReportLength = 33;
using HidReport = std::array<std::uint8_t, kReportLength>;

} // namespace qx17
