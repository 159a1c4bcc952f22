// The boot loader's report frame: every byte that goes to the controller or
// comes back from it is built and checked here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "protocol/report_frame.h"
#include "image/version_text.h" // FormatVersionText: the version bytes of a reply as text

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

// The frame, byte by byte. Multi-byte fields are big-endian.
namespace bootframe {
inline constexpr std::size_t kReportIdOffset = 0;
inline constexpr std::uint8_t kReportId = 0x00;
inline constexpr std::size_t kSyncOffset = 1;         // bytes 1 and 2
inline constexpr std::uint8_t kSync = 0x55;           // byte 1, both directions
inline constexpr std::uint8_t kCommandMarker = 0x4F;  // byte 2 of a command report
inline constexpr std::uint8_t kReplyMarker = 0x49;    // byte 2 of a reply
inline constexpr std::size_t kCodeOffset = 3;         // command code or status code
inline constexpr std::size_t kReplyPadOffset = 4;     // must be 0x00 in an erase, data or end reply
inline constexpr std::uint8_t kReplyPad = 0x00;
inline constexpr std::size_t kVersionOffset = 4;      // version bytes of a start or get version reply
inline constexpr std::size_t kAddressOffset = 4;      // data report: 32-bit target address
inline constexpr std::size_t kBlockOffset = 8;        // data report: 16-bit block number
inline constexpr std::size_t kPayloadOffset = 10;     // data report: 16 image bytes
inline constexpr std::size_t kChecksumOffset = 31;    // data report: 16-bit sum of the payload
// A reply's status code: this base plus the low four bits of the command code.
inline constexpr std::uint8_t kAcceptanceBase = 0xF0;
inline constexpr std::uint8_t kRefusalBase = 0xE0;
inline constexpr std::uint8_t kCommandLowBits = 0x0F;
// Reply bytes compared from byte 1 on: a start or get version reply is known by
// its first three (its byte 4 begins the version), the others by four.
inline constexpr std::size_t kShortCompareLength = 3;
inline constexpr std::size_t kLongCompareLength = 4;

static_assert(kPayloadOffset + kDataPayloadLength <= kChecksumOffset);
static_assert(kChecksumOffset + 2 == kReportLength);
static_assert(kSyncOffset + kLongCompareLength <= kReportLength);
} // namespace bootframe

inline constexpr std::uint8_t AcceptanceCode(BootCommand command)
{
    return static_cast<std::uint8_t>(bootframe::kAcceptanceBase |
                                     (static_cast<std::uint8_t>(command) & bootframe::kCommandLowBits));
}
inline constexpr std::uint8_t RefusalCode(BootCommand command)
{
    return static_cast<std::uint8_t>(bootframe::kRefusalBase |
                                     (static_cast<std::uint8_t>(command) & bootframe::kCommandLowBits));
}

// 00 55 4F, the command code, 29 zero bytes. For Start, GetVersion, Erase, End.
BootReport BuildCommandReport(BootCommand command);
// 00 55 4F C2, the address, the block number, the payload, five zero bytes and
// the payload's sum.
BootReport BuildDataReport(std::uint32_t address, std::uint16_t block,
                           std::span<const std::uint8_t, kDataPayloadLength> payload);
// Refused when the compared bytes match the refusal pattern (tested first),
// Accepted when they match the acceptance pattern, Unknown otherwise (including
// a reply of zeros). Byte 0 is never examined.
ReplyStatus ClassifyReply(BootCommand sent, const BootReport& reply);
// Each section's verLen bytes from reply byte 4 on, in section order; a section
// whose verLen is 0 or less contributes none and moves nothing. Never reads past
// the reply: bytes asked for beyond byte 32 are left out, so at most
// kMaxVersionBytes come back.
std::vector<std::uint8_t> ExtractVersionBytes(const BootReport& reply, const std::vector<BinSection>& sections);
// The block number that follows `current` in a section of a descriptor with
// `blockCount`: current + 1 modulo 65536, or 0 when that is not below blockCount
// taken as unsigned (so a blockCount of 0 or 1 always gives 0).
std::uint16_t NextBlockNumber(std::uint16_t current, std::int32_t blockCount);

} // namespace qx17
