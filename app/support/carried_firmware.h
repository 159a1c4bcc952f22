// What the program carries, read from its own resources without a controller:
// each variant's descriptor and image, and whether the image passed its checks.
// --info shows all of it, --version the versions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor/descriptor.h"

namespace qx17 {

struct CarriedVariant {
    bool descriptorRead = false;
    bool imageRead = false;
    bool imageVerified = false;
    std::string problem; // the loader's or the check's last line; empty when none
    std::string version; // the image's ("01.26"); empty unless it passed its checks
    std::uint64_t size = 0;
    std::vector<std::uint16_t> checksums;
    std::string sha256;
};

struct CarriedFirmwareSet {
    // Both descriptors as start-up loads them: m_strConfigVersion is the last
    // one's, the version the window's title shows ("V1.26").
    CDescriptorTable table;
    std::array<CarriedVariant, kVariantCount> variants;
};

CarriedFirmwareSet ReadCarriedFirmware();

// What --version says, a line each: "<program> 3.0.1.10", the firmware it
// carries for each variant, and the descriptors' version with what it is.
std::string ProgramVersionText(std::string_view program, const CarriedFirmwareSet& carried);

} // namespace qx17
