/*
 * Builds the boot loader's command and data reports and interprets its replies without doing any
 * I/O. Both builders start from one zeroed frame with the fixed header, and the data builder then
 * fills in its own fields. Replies are compared against a pattern derived from the command that
 * was sent. No state is kept between calls, so the caller carries the block number along.
 */
#include "protocol/boot_report.h"

#include <algorithm>

namespace qx17 {

namespace {

using namespace bootframe;

void PutBigEndian(BootReport& report, std::size_t offset, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        // The highest byte goes first: 0x1234 with width 2 is shifted by 8, then by 0, storing
        // 0x12, 0x34.
        report[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

BootReport Frame(std::uint8_t code)
{
    BootReport report{};
    report[kReportIdOffset] = kReportId;
    report[kSyncOffset] = kSync;
    report[kSyncOffset + 1] = kCommandMarker;
    report[kCodeOffset] = code;
    return report;
}

bool Matches(const BootReport& reply, std::uint8_t status, std::size_t compareLength)
{
    // For Erase (0xC1) the accepted pattern is 55 49 F1 00; compareLength must not exceed these
    // four bytes.
    const std::array<std::uint8_t, kLongCompareLength> pattern{kSync, kReplyMarker, status, kReplyPad};
    return std::equal(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(compareLength),
                      reply.begin() + static_cast<std::ptrdiff_t>(kSyncOffset));
}

} // namespace

BootReport BuildCommandReport(BootCommand command)
{
    return Frame(static_cast<std::uint8_t>(command));
}

BootReport BuildDataReport(std::uint32_t address, std::uint16_t block,
                           std::span<const std::uint8_t, kDataPayloadLength> payload)
{
    BootReport report = Frame(static_cast<std::uint8_t>(BootCommand::Data));
    PutBigEndian(report, kAddressOffset, address, 4);
    PutBigEndian(report, kBlockOffset, block, 2);
    std::copy(payload.begin(), payload.end(), report.begin() + static_cast<std::ptrdiff_t>(kPayloadOffset));
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : payload) {
        // Sixteen bytes of 0xFF add up to 0x0FF0, so the sum always fits its two-byte field.
        sum += byte;
    }
    PutBigEndian(report, kChecksumOffset, sum, 2);
    return report;
}

ReplyStatus ClassifyReply(BootCommand sent, const BootReport& reply)
{
    // Start and GetVersion share their code, so the code alone decides.
    const std::size_t compareLength =
        sent == BootCommand::Start ? kShortCompareLength : kLongCompareLength;
    if (Matches(reply, RefusalCode(sent), compareLength)) {
        return ReplyStatus::Refused;
    }
    if (Matches(reply, AcceptanceCode(sent), compareLength)) {
        return ReplyStatus::Accepted;
    }
    return ReplyStatus::Unknown;
}

std::vector<std::uint8_t> ExtractVersionBytes(const BootReport& reply, const std::vector<BinSection>& sections)
{
    std::vector<std::uint8_t> bytes;
    std::size_t position = kVersionOffset;
    for (const BinSection& section : sections) {
        if (section.verLen <= 0) {
            continue;
        }
        // A descriptor may ask for more than the reply holds; what lies beyond
        // its last byte is left out rather than read.
        const std::size_t wanted = static_cast<std::size_t>(section.verLen);
        // With two sections of verLen 20, the first takes 20 of the 29 bytes from position 4, the
        // second only the 9 left, and the loop ends.
        const std::size_t available = position < reply.size() ? reply.size() - position : 0;
        const std::size_t taken = std::min(wanted, available);
        bytes.insert(bytes.end(), reply.begin() + static_cast<std::ptrdiff_t>(position),
                     reply.begin() + static_cast<std::ptrdiff_t>(position + taken));
        position += taken;
        if (taken < wanted) {
            break;
        }
    }
    return bytes;
}

std::uint16_t NextBlockNumber(std::uint16_t current, std::int32_t blockCount)
{
    // The cast wraps 65535 to 0 before the comparison, so a blockCount above 65535, or a negative
    // one taken as unsigned, still restarts at 0.
    const auto next = static_cast<std::uint16_t>(current + 1u);
    return next < static_cast<std::uint32_t>(blockCount) ? next : std::uint16_t{0};
}

} // namespace qx17
