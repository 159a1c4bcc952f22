// libFuzzer target for the HID report-descriptor parser: any bytes, as any
// device on the bus may hand them over through HIDIOCGRDESC. Every input gives
// lengths or a refusal, the same on every call, and never a read outside the
// input. Beyond that the target walks the items itself (short items: a size
// code in the prefix; long items: 0xFE, a size byte and a tag) and checks what
// follows from the item stream alone:
//   - an input that ends inside an item is refused;
//   - an input without a Pop and without Input or Output items is accepted, as
//     nothing else can make a descriptor unreadable;
//   - an accepted one has an input length exactly when it has an Input item,
//     an output length exactly when it has an Output item, and report IDs
//     exactly when it has a Report ID item;
//   - what an accepted one yields does not change when it is wrapped in Push
//     and Pop, or followed by items that declare no Input or Output report
//     (a long item, a Feature item, End Collection);
//   - the descriptor up to its last item is accepted as well, with lengths no
//     greater, and the descriptor written twice over either is refused (a
//     report grown too long) or has lengths no smaller.
// Then the same bytes go to the hidraw connection through a node that answers
// the descriptor ioctls as the kernel does: the connection has capabilities
// exactly when the kernel hands the descriptor over and the parser accepts it,
// they are the parser's lengths, and an input report lands where the report
// IDs say (the ID at byte 0, or after a 0 byte where the device has none).
//   seeds: fuzz/corpus/report_descriptor_fuzz (see fuzz/make_seeds.py)
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "hid/linux/hidraw_connection.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/report_descriptor.h"

namespace {

using qx17::ReportDescriptorLayout;
using qx17::fuzz::Require;

// Item prefixes as the USB HID class definition defines them: bits 7..4 tag, 3..2
// type, 1..0 size code (3 stands for 4 bytes). 0xFE starts a long item.
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
constexpr std::uint8_t kTagInput = 0x8;
constexpr std::uint8_t kTagOutput = 0x9;
constexpr std::uint8_t kTagReportId = 0x8;
constexpr std::uint8_t kTagPop = 0xB;
constexpr std::uint8_t kPush = 0xA4;
constexpr std::uint8_t kPop = 0xB4;

// What the item stream shows, read without the parser.
struct Items {
    bool cutShort = false;       // the input ends inside an item
    bool hasInput = false;       // an Input main item
    bool hasOutput = false;      // an Output main item
    bool hasReportId = false;    // a Report ID global item
    bool hasPop = false;
    std::size_t lastItemStart = 0; // where the last whole item begins
    std::size_t items = 0;
};

Items Walk(std::span<const std::uint8_t> bytes)
{
    Items items;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t prefix = bytes[at];
        std::size_t length = 0;
        if (prefix == kLongItem) {
            length = at + 1 < bytes.size() ? 3 + std::size_t{bytes[at + 1]} : 3;
        } else {
            const std::size_t sizeCode = prefix & 0x03U;
            length = 1 + (sizeCode == 3 ? 4 : sizeCode);
        }
        if (bytes.size() - at < length) {
            items.cutShort = true;
            return items;
        }
        if (prefix != kLongItem) {
            const auto type = static_cast<std::uint8_t>((prefix >> 2) & 0x03U);
            const auto tag = static_cast<std::uint8_t>(prefix >> 4);
            items.hasInput = items.hasInput || (type == kTypeMain && tag == kTagInput);
            items.hasOutput = items.hasOutput || (type == kTypeMain && tag == kTagOutput);
            items.hasReportId = items.hasReportId || (type == kTypeGlobal && tag == kTagReportId);
            items.hasPop = items.hasPop || (type == kTypeGlobal && tag == kTagPop);
        }
        items.lastItemStart = at;
        ++items.items;
        at += length;
    }
    return items;
}

bool Same(const std::optional<ReportDescriptorLayout>& a, const std::optional<ReportDescriptorLayout>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a
        || (a->usesReportIds == b->usesReportIds && a->caps.inputReportByteLength == b->caps.inputReportByteLength
            && a->caps.outputReportByteLength == b->caps.outputReportByteLength);
}

bool NoGreater(const ReportDescriptorLayout& smaller, const ReportDescriptorLayout& larger)
{
    return smaller.caps.inputReportByteLength <= larger.caps.inputReportByteLength
        && smaller.caps.outputReportByteLength <= larger.caps.outputReportByteLength;
}

// The pieces one after the other, in a heap block of exactly their size, so
// that a read past the end is one the address sanitizer reports.
std::vector<std::uint8_t> Joined(std::initializer_list<std::span<const std::uint8_t>> pieces)
{
    std::size_t size = 0;
    for (const auto piece : pieces)
        size += piece.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    for (const auto piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// The bytes of the one input report the device has sent.
constexpr std::array<std::uint8_t, 8> kInputReport{0x05, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// A hidraw node of a device with `descriptor`: the descriptor ioctls answer as
// hidraw's do (drivers/hid/hidraw.c), one input report waits, writes are taken.
class CFuzzNode final : public qx17::IHidrawNode {
public:
    explicit CFuzzNode(std::span<const std::uint8_t> descriptor) : m_descriptor(descriptor) {}

    int Poll(short events, short& revents, int /*timeoutMs*/) override
    {
        revents = static_cast<short>(events & (m_bInputWaiting ? POLLIN | POLLOUT : POLLOUT));
        return revents != 0 ? 1 : 0;
    }
    ssize_t Read(std::span<std::uint8_t> buffer) override
    {
        if (!m_bInputWaiting) {
            errno = EAGAIN;
            return -1;
        }
        m_bInputWaiting = false;
        const std::size_t count = std::min(buffer.size(), kInputReport.size());
        std::copy_n(kInputReport.begin(), count, buffer.begin());
        return static_cast<ssize_t>(count);
    }
    ssize_t Write(std::span<const std::uint8_t> report) override { return static_cast<ssize_t>(report.size()); }
    int GetReportDescriptorSize(int& size) override
    {
        size = static_cast<int>(m_descriptor.size());
        return 0;
    }
    int GetReportDescriptor(hidraw_report_descriptor& descriptor) override
    {
        // hidraw refuses a length of HID_MAX_DESCRIPTOR_SIZE and more, and
        // copies no more than the device's descriptor holds.
        if (descriptor.size > HID_MAX_DESCRIPTOR_SIZE - 1) {
            errno = EINVAL;
            return -1;
        }
        std::copy_n(m_descriptor.begin(), std::min<std::size_t>(descriptor.size, m_descriptor.size()),
                    descriptor.value);
        return 0;
    }
    int GetRawInfo(hidraw_devinfo& info) override
    {
        info = hidraw_devinfo{};
        return 0;
    }

private:
    std::span<const std::uint8_t> m_descriptor;
    bool m_bInputWaiting = true;
};

// The connection over a node with `descriptor`, against what the parser said.
void CheckConnection(std::span<const std::uint8_t> descriptor, const std::optional<ReportDescriptorLayout>& layout)
{
    qx17::CHidrawConnection connection(std::make_unique<CFuzzNode>(descriptor));
    qx17::HidCaps caps;
    const bool handedOver = descriptor.size() < HID_MAX_DESCRIPTOR_SIZE;
    const bool hasCaps = connection.GetCaps(caps);
    Require(hasCaps == (handedOver && layout.has_value()),
            "the connection has capabilities without a descriptor the parser accepts, or none with one");
    if (hasCaps) {
        Require(caps.inputReportByteLength == layout->caps.inputReportByteLength
                    && caps.outputReportByteLength == layout->caps.outputReportByteLength,
                "the connection's capabilities are not the parser's lengths");
    }

    std::array<std::uint8_t, 33> buffer{};
    buffer.fill(0xCC);
    Require(connection.Read(buffer, 0) == qx17::TransferEnd::Completed, "a waiting input report was not read");
    const bool withIds = hasCaps && layout->usesReportIds;
    const auto report = std::span(buffer).subspan(withIds ? 0 : 1, kInputReport.size());
    Require(std::equal(kInputReport.begin(), kInputReport.end(), report.begin()) && (withIds || buffer[0] == 0),
            "an input report did not land where the report IDs say");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> descriptor(data, size);
    const std::optional<ReportDescriptorLayout> layout = qx17::ParseReportDescriptor(descriptor);
    Require(Same(layout, qx17::ParseReportDescriptor(descriptor)), "two parses of one descriptor differ");

    CheckConnection(descriptor, layout);

    const Items items = Walk(descriptor);
    if (items.cutShort) {
        Require(!layout, "a descriptor that ends inside an item was accepted");
        return 0;
    }
    if (!layout) {
        Require(items.hasPop || items.hasInput || items.hasOutput,
                "a descriptor without Pop, Input or Output items was refused");
        return 0;
    }
    Require((layout->caps.inputReportByteLength != 0) == items.hasInput,
            "an input length without an Input item, or none with one");
    Require((layout->caps.outputReportByteLength != 0) == items.hasOutput,
            "an output length without an Output item, or none with one");
    Require(layout->usesReportIds == items.hasReportId, "report IDs without a Report ID item, or none with one");

    const std::array<std::uint8_t, 1> push{kPush};
    const std::array<std::uint8_t, 1> pop{kPop};
    Require(Same(layout, qx17::ParseReportDescriptor(Joined({push, descriptor, pop}))),
            "wrapping the descriptor in Push and Pop changed it");

    // A long item with two data bytes, Feature (Data, Var, Abs), End Collection.
    const std::array<std::uint8_t, 8> noReports{kLongItem, 0x02, 0x10, 0xAA, 0x55, 0xB1, 0x02, 0xC0};
    Require(Same(layout, qx17::ParseReportDescriptor(Joined({descriptor, noReports}))),
            "items that declare no Input or Output report changed the lengths");

    if (items.items > 1) {
        const std::optional<ReportDescriptorLayout> shorter
            = qx17::ParseReportDescriptor(Joined({descriptor.first(items.lastItemStart)}));
        Require(shorter.has_value(), "an accepted descriptor without its last item was refused");
        Require(NoGreater(*shorter, *layout), "a descriptor's last item made a report shorter");
    }

    const std::optional<ReportDescriptorLayout> doubled
        = qx17::ParseReportDescriptor(Joined({descriptor, descriptor}));
    Require(!doubled || NoGreater(*layout, *doubled), "a descriptor written twice over has shorter reports");
    return 0;
}
