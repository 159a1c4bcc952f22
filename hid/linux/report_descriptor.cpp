#include "hid/linux/report_descriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qx17 {

namespace {

// Item prefix: bits 7..4 tag, 3..2 type, 1..0 size code (3 stands for 4 bytes).
constexpr std::uint8_t kLongItemPrefix = 0xFE;

enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kMainOutput = 0x9;

constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;

// The longest report whose length, with its ID byte, still fits the 16-bit
// length of the capabilities.
constexpr std::uint64_t kMaxReportBits = 65534ULL * 8ULL;

// The global items that shape a report; Push and Pop save and restore them.
struct GlobalState {
    std::uint32_t reportSize = 0;  // bits per field
    std::uint32_t reportCount = 0; // fields per main item
    std::uint8_t reportId = 0;
};

// Bits of each report of one kind, by report ID (0 when the device uses no IDs).
// A table rather than a map: a device can make a main item of every byte.
struct ReportBits {
    std::array<std::uint64_t, 256> bits{};
    bool any = false; // a main item of this kind was seen, even one of 0 bits
};

bool AddField(ReportBits& reports, const GlobalState& state)
{
    const std::uint64_t bits = std::uint64_t{state.reportSize} * std::uint64_t{state.reportCount};
    std::uint64_t& total = reports.bits[state.reportId];
    reports.any = true;
    if (bits > kMaxReportBits || total + bits > kMaxReportBits)
        return false;
    total += bits;
    return true;
}

std::uint16_t CapsLength(const ReportBits& reports)
{
    if (!reports.any)
        return 0;
    const std::uint64_t largest = *std::max_element(reports.bits.begin(), reports.bits.end());
    return static_cast<std::uint16_t>((largest + 7) / 8 + 1); // bounded by kMaxReportBits
}

} // namespace

std::optional<ReportDescriptorLayout> ParseReportDescriptor(std::span<const std::uint8_t> descriptor)
{
    GlobalState state;
    std::vector<GlobalState> pushed;
    ReportBits input;
    ReportBits output;
    bool usesReportIds = false;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos++];
        if (prefix == kLongItemPrefix) {
            // Long items carry no report layout; only their length matters.
            if (descriptor.size() - pos < 2)
                return std::nullopt;
            const std::size_t dataSize = descriptor[pos];
            pos += 2;
            if (descriptor.size() - pos < dataSize)
                return std::nullopt;
            pos += dataSize;
            continue;
        }

        const std::uint8_t sizeCode = prefix & 0x03U;
        const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        const auto type = static_cast<ItemType>((prefix >> 2) & 0x03U);
        const std::uint8_t tag = static_cast<std::uint8_t>(prefix >> 4);
        if (descriptor.size() - pos < dataSize)
            return std::nullopt;
        std::uint32_t value = 0; // item data is little-endian
        for (std::size_t i = 0; i < dataSize; ++i)
            value |= std::uint32_t{descriptor[pos + i]} << (8 * i);
        pos += dataSize;

        if (type == ItemType::Global) {
            switch (tag) {
            case kGlobalReportSize:
                state.reportSize = value;
                break;
            case kGlobalReportCount:
                state.reportCount = value;
                break;
            case kGlobalReportId:
                state.reportId = static_cast<std::uint8_t>(value);
                usesReportIds = true;
                break;
            case kGlobalPush:
                pushed.push_back(state);
                break;
            case kGlobalPop:
                if (pushed.empty())
                    return std::nullopt;
                state = pushed.back();
                pushed.pop_back();
                break;
            default:
                break;
            }
        } else if (type == ItemType::Main) {
            // Constant (padding) fields take room in the report as well.
            if (tag == kMainInput && !AddField(input, state))
                return std::nullopt;
            if (tag == kMainOutput && !AddField(output, state))
                return std::nullopt;
        }
    }

    ReportDescriptorLayout layout;
    layout.usesReportIds = usesReportIds;
    layout.caps.inputReportByteLength = CapsLength(input);
    layout.caps.outputReportByteLength = CapsLength(output);
    return layout;
}

} // namespace qx17
