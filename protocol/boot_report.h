// The boot loader's report frame: every byte that goes to the controller or
// comes back from it is built and checked here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"

namespace qx17 {

// Byte 0 is the HID report ID, bytes 1 to 32 the boot loader frame.
using BootReport = HidReport;

enum class BootCommand : std::uint8_t {
    Start = 0xC4,
    GetVersion = 0xC4, // the same report as Start, read after the download
    Erase = 0xC1,
    Data = 0xC2,
    End = 0xC3,
};

enum class ReplyStatus { Refused, Accepted, Unknown };

inline constexpr std::size_t kDataPayloadLength = 16;

BootReport BuildCommandReport(BootCommand command);
BootReport BuildDataReport(std::uint32_t address, std::uint16_t block,
                           std::span<const std::uint8_t, kDataPayloadLength> payload);
ReplyStatus ClassifyReply(BootCommand sent, const BootReport& reply);
// Each section's verLen bytes from reply byte 4 on, in section order. Never reads
// past the reply, whatever the sections ask for.
std::vector<std::uint8_t> ExtractVersionBytes(const BootReport& reply, const std::vector<BinSection>& sections);
// "%02X" per byte, "." between bytes.
std::wstring FormatVersionText(std::span<const std::uint8_t> bytes);
// The block number that follows `current` in a section of a descriptor with `blockCount`.
std::uint16_t NextBlockNumber(std::uint16_t current, std::int32_t blockCount);

} // namespace qx17
