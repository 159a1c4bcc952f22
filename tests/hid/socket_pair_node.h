// CSocketPairNode: one end of a SOCK_SEQPACKET socket pair standing in for a
// hidraw node, with the test (or benchmark) playing the device at the other
// end. Seqpacket keeps report boundaries and cuts a report that does not fit
// the reader's buffer, as hidraw does. The node answers the hidraw ioctls from
// what it was given; without it, with ENOTTY, as a node that is no hidraw
// device answers.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/unique_fd.h"

namespace qx17 {

// The controller's boot loader: vendor page, 32-byte input and output reports
// without report IDs (caps 33 and 33).
inline const std::vector<std::uint8_t> kReportDescriptorWithoutIds{
    0x06, 0x00, 0xFF,       // Usage Page (vendor 0xFF00)
    0x09, 0x01,             // Usage (1)
    0xA1, 0x01,             // Collection (Application)
    0x15, 0x00,             //   Logical Minimum (0)
    0x26, 0xFF, 0x00,       //   Logical Maximum (255)
    0x75, 0x08,             //   Report Size (8)
    0x95, 0x20,             //   Report Count (32)
    0x09, 0x01, 0x81, 0x02, //   Usage, Input (Data, Var, Abs)
    0x09, 0x02, 0x91, 0x02, //   Usage, Output (Data, Var, Abs)
    0xC0,                   // End Collection
};

// The same reports behind report ID 5, so input reports arrive with the ID first.
inline const std::vector<std::uint8_t> kReportDescriptorWithIds{
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x05,             //   Report ID (5)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x20,
    0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0xC0,
};

class CSocketPairNode final : public IHidrawNode {
public:
    // `fd` is the near end, non-blocking as hidraw nodes are opened. An empty
    // `reportDescriptor` and no `ids` make the ioctls fail.
    explicit CSocketPairNode(CUniqueFd fd, std::vector<std::uint8_t> reportDescriptor = {},
                             std::optional<HidAttributes> ids = std::nullopt)
        : m_fd(std::move(fd)), m_reportDescriptor(std::move(reportDescriptor)), m_ids(ids)
    {
    }

    int Poll(short events, short& revents, int timeoutMs) override
    {
        pollfd entry{m_fd.Get(), events, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        revents = entry.revents;
        return result;
    }

    ssize_t Read(std::span<std::uint8_t> buffer) override
    {
        return ::recv(m_fd.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    }

    // send() rather than write(), so that a closed far end is EPIPE and no
    // SIGPIPE ends the test.
    ssize_t Write(std::span<const std::uint8_t> report) override
    {
        return ::send(m_fd.Get(), report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    int GetReportDescriptorSize(int& size) override
    {
        if (m_reportDescriptor.empty())
            return NotAHidrawNode();
        size = static_cast<int>(m_reportDescriptor.size());
        return 0;
    }

    // As hidraw: copies at most the size asked for, refuses more than it can hold.
    int GetReportDescriptor(hidraw_report_descriptor& descriptor) override
    {
        if (m_reportDescriptor.empty())
            return NotAHidrawNode();
        if (descriptor.size > HID_MAX_DESCRIPTOR_SIZE) {
            errno = EINVAL;
            return -1;
        }
        const std::size_t count = std::min<std::size_t>(descriptor.size, m_reportDescriptor.size());
        std::copy_n(m_reportDescriptor.begin(), count, descriptor.value);
        return 0;
    }

    int GetRawInfo(hidraw_devinfo& info) override
    {
        if (!m_ids)
            return NotAHidrawNode();
        info = hidraw_devinfo{};
        info.vendor = static_cast<std::int16_t>(m_ids->vendorId);
        info.product = static_cast<std::int16_t>(m_ids->productId);
        return 0;
    }

private:
    static int NotAHidrawNode()
    {
        errno = ENOTTY;
        return -1;
    }

    CUniqueFd m_fd;
    std::vector<std::uint8_t> m_reportDescriptor;
    std::optional<HidAttributes> m_ids;
};

} // namespace qx17
