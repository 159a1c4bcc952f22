/*
 * Plays a HID device to the kernel by exchanging uhid_event records over one /dev/uhid descriptor.
 * Requests to the kernel are built in a zeroed event and leave through Send, while ReadEvent
 * brings back what the kernel asks for. Create has to succeed before input reports make sense, and
 * a flag remembers that so the destructor knows whether to unplug. Failed system calls leave their
 * reason in m_strError, which success does not clear, so it means something only right after a
 * failure.
 */
#include "tests/kernel/uhid_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx17 {

namespace {

// Reads errno, so call it straight after the failing system call, before another call can
// overwrite it.
std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The event's fields are packed, so they are reached through a pointer and a
// size rather than bound to references.
void CopyText(std::uint8_t* field, std::size_t capacity, const std::string& text)
{
    // Keeps one byte for the terminator and silently cuts longer text: a 64-byte field holds at
    // most 63 bytes of it. A capacity of 0 would wrap around, so the field must not be empty.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

} // namespace

// O_NONBLOCK is what lets ReadEvent report Nothing instead of blocking the caller's loop.
CUhidDevice::CUhidDevice()
    : m_fd(::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK))
{
    if (!m_fd.IsValid())
        m_strError = ErrnoText("open /dev/uhid");
}

CUhidDevice::~CUhidDevice()
{
    // Closing /dev/uhid destroys the device too; saying so first keeps the
    // order of events the same as for an explicit unplug.
    if (m_bCreated)
        Destroy();
}

bool CUhidDevice::Send(const uhid_event& event)
{
    const ssize_t written = ::write(m_fd.Get(), &event, sizeof event);
    if (written < 0) {
        m_strError = ErrnoText("write /dev/uhid");
        return false;
    }
    if (static_cast<std::size_t>(written) != sizeof event) {
        m_strError = "write /dev/uhid: short write";
        return false;
    }
    return true;
}

bool CUhidDevice::Create(const UhidIdentity& identity, std::span<const std::uint8_t> reportDescriptor)
{
    // Checked before the copy below, which has no bound of its own and would run past rd_data.
    if (reportDescriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
        m_strError = "report descriptor too long";
        return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    CopyText(event.u.create2.name, sizeof event.u.create2.name, identity.name);
    CopyText(event.u.create2.uniq, sizeof event.u.create2.uniq, identity.serialNumber);
    event.u.create2.rd_size = static_cast<std::uint16_t>(reportDescriptor.size());
    event.u.create2.bus = identity.bus;
    event.u.create2.vendor = identity.vendorId;
    event.u.create2.product = identity.productId;
    std::copy(reportDescriptor.begin(), reportDescriptor.end(), event.u.create2.rd_data);
    if (!Send(event))
        return false;
    // Set only once the write succeeded, so a refused device is never destroyed later.
    m_bCreated = true;
    return true;
}

bool CUhidDevice::Destroy()
{
    uhid_event event{};
    event.type = UHID_DESTROY;
    // Cleared before the write, so even if that fails Exists() turns false and the destructor does
    // not try again.
    m_bCreated = false;
    return Send(event);
}

bool CUhidDevice::SendInput(std::span<const std::uint8_t> data)
{
    if (data.size() > UHID_DATA_MAX) {
        m_strError = "input report too long";
        return false;
    }
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(data.size());
    std::copy(data.begin(), data.end(), event.u.input2.data);
    return Send(event);
}

bool CUhidDevice::RefuseRequest(const uhid_event& request)
{
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel matches a reply to its waiting request by this id.
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
    } else if (request.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
    } else {
        // Other events expect no answer here, so nothing is written and this counts as success.
        return true;
    }
    return Send(reply);
}

bool CUhidDevice::AcceptSetReport(const uhid_event& request)
{
    if (request.type != UHID_SET_REPORT)
        return false;
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.u.set_report.id;
    reply.u.set_report_reply.err = 0;
    return Send(reply);
}

UhidRead CUhidDevice::ReadEvent(uhid_event& event)
{
    const ssize_t got = ::read(m_fd.Get(), &event, sizeof event);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return UhidRead::Nothing;
        m_strError = ErrnoText("read /dev/uhid");
        return UhidRead::Failed;
    }
    if (static_cast<std::size_t>(got) < sizeof event.type) {
        m_strError = "read /dev/uhid: short event";
        return UhidRead::Failed;
    }
    return UhidRead::Event;
}

} // namespace qx17
