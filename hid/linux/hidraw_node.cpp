/*
 * Forwards each node operation as a single system call on the held descriptor. Nothing is retried
 * or translated here and no other call follows, so errno still belongs to that call when the
 * connection reads it to choose between retrying, timing out and reporting a disconnect.
 */
#include "hid/linux/hidraw_node.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qx17 {

int CHidrawDeviceNode::Poll(short events, short& revents, int timeoutMs)
{
    pollfd entry{m_fd.Get(), events, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    revents = entry.revents;
    return result;
}

ssize_t CHidrawDeviceNode::Read(std::span<std::uint8_t> buffer)
{
    return ::read(m_fd.Get(), buffer.data(), buffer.size());
}

ssize_t CHidrawDeviceNode::Write(std::span<const std::uint8_t> report)
{
    return ::write(m_fd.Get(), report.data(), report.size());
}

int CHidrawDeviceNode::GetReportDescriptorSize(int& size)
{
    return ::ioctl(m_fd.Get(), HIDIOCGRDESCSIZE, &size);
}

int CHidrawDeviceNode::GetReportDescriptor(hidraw_report_descriptor& descriptor)
{
    return ::ioctl(m_fd.Get(), HIDIOCGRDESC, &descriptor);
}

int CHidrawDeviceNode::GetRawInfo(hidraw_devinfo& info)
{
    return ::ioctl(m_fd.Get(), HIDIOCGRAWINFO, &info);
}

} // namespace qx17
