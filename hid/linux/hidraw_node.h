// IHidrawNode: the system calls that the hidraw connection makes on its device
// node, one method each. Every method answers as the call itself does: a count
// or 0 on success, -1 with the reason in errno.
#pragma once

#include <linux/hidraw.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <utility>

#include "hid/linux/unique_fd.h"

namespace qx17 {

class IHidrawNode {
public:
    virtual ~IHidrawNode() = default;
    // poll() for `events`, waiting at most `timeoutMs`: 1 with `revents` set,
    // or 0 when the time ran out.
    virtual int Poll(short events, short& revents, int timeoutMs) = 0;
    // read() of one input report; the part that does not fit `buffer` is lost.
    // 0 means end of file.
    virtual ssize_t Read(std::span<std::uint8_t> buffer) = 0;
    // write() of one output report, report ID first.
    virtual ssize_t Write(std::span<const std::uint8_t> report) = 0;
    // The hidraw ioctls HIDIOCGRDESCSIZE, HIDIOCGRDESC and HIDIOCGRAWINFO.
    virtual int GetReportDescriptorSize(int& size) = 0;
    virtual int GetReportDescriptor(hidraw_report_descriptor& descriptor) = 0;
    virtual int GetRawInfo(hidraw_devinfo& info) = 0;
};

// A /dev/hidrawN node, opened non-blocking.
class CHidrawDeviceNode final : public IHidrawNode {
public:
    explicit CHidrawDeviceNode(CUniqueFd fd) noexcept : m_fd(std::move(fd)) {}

    int Poll(short events, short& revents, int timeoutMs) override;
    ssize_t Read(std::span<std::uint8_t> buffer) override;
    ssize_t Write(std::span<const std::uint8_t> report) override;
    int GetReportDescriptorSize(int& size) override;
    int GetReportDescriptor(hidraw_report_descriptor& descriptor) override;
    int GetRawInfo(hidraw_devinfo& info) override;

private:
    CUniqueFd m_fd;
};

} // namespace qx17
