#include "hid/linux/hidraw_connection.h"

#include <linux/hidraw.h>
#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "hid/linux/report_descriptor.h"

// The device is driven through a non-blocking descriptor, and poll() does the
// waiting. A read() finishes or fails on the spot, so when a read's wait times
// out nothing is left pending that could later fill the caller's buffer.
// A write() is another matter: hidraw's write returns only once the driver has
// handed the report on or given up, whatever O_NONBLOCK says. usbhid waits up
// to 5 s for the USB transfer, and no signal ends that wait; uhid waits as long
// for a device to answer a SET_REPORT. So writes run on a thread of their own
// (CWriter), and the caller waits for them no longer than its time-out.

namespace qx17 {

namespace {

using Clock = std::chrono::steady_clock;

// hidraw hands over one report per read(); the kernel passes on none larger.
constexpr std::size_t kMaxReportBytes = 16384;

// Errors by which the node says that the device has gone away: hidraw gives
// EIO on read and ENODEV on write; a broken pipe and a reset or lost
// connection mean the same.
bool IsDisconnectError(int error)
{
    return error == EIO || error == ENODEV || error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

// What is left of the time-out, in poll()'s milliseconds, rounded up so that
// poll never gives up before the deadline.
int PollBudget(Clock::time_point deadline)
{
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

enum class Readiness { Ready, TimedOut, HungUp, Failed };

// Waits until `events` is signalled on the node or the deadline has passed.
// A hang-up is reported only when no wanted event is there: data that
// arrived before the device left is still delivered.
Readiness WaitFor(IHidrawNode& node, short events, Clock::time_point deadline)
{
    for (;;) {
        short revents = 0;
        const int result = node.Poll(events, revents, PollBudget(deadline));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return Readiness::Failed;
        }
        if (result == 0) {
            if (Clock::now() < deadline)
                continue; // never report a time-out before it is due
            return Readiness::TimedOut;
        }
        if ((revents & POLLNVAL) != 0)
            return Readiness::Failed;
        if ((revents & events) != 0 && (revents & (POLLERR | POLLHUP)) == 0)
            return Readiness::Ready;
        if ((revents & POLLIN & events) != 0)
            return Readiness::Ready; // drain what is left before reporting the hang-up
        return Readiness::HungUp;
    }
}

TransferEnd FromReadiness(Readiness readiness)
{
    switch (readiness) {
    case Readiness::TimedOut:
        return TransferEnd::TimedOut;
    case Readiness::HungUp:
        return TransferEnd::Disconnected;
    case Readiness::Failed:
    case Readiness::Ready:
        break;
    }
    return TransferEnd::Failed;
}

Clock::time_point DeadlineAfter(std::uint32_t timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds{timeoutMs};
}

} // namespace

// Runs each write() of a report on a thread of its own, on a copy of the report
// that belongs to the write until it has returned. A caller that gives up
// leaves the write to end on its own; no new report is started before it has,
// so the driver never holds two, and the copy is never changed under it.
class CHidrawConnection::CWriter {
public:
    struct Outcome {
        ssize_t written = 0;
        int error = 0; // errno when written < 0
    };

    explicit CWriter(IHidrawNode& node) : m_node(node), m_thread([this] { Run(); }) {}
    // Waits for a write that the driver still holds.
    ~CWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    // Writes `report` once the previous write has ended, and waits for the
    // outcome. Nullopt when `deadline` passed first; the write started here,
    // if any, goes on.
    std::optional<Outcome> Write(std::span<const std::uint8_t> report, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [this] { return m_nEnded == m_nStarted; }))
            return std::nullopt; // the driver still holds an earlier report
        m_report.assign(report.begin(), report.end());
        const std::uint64_t job = ++m_nStarted;
        m_changed.notify_all();
        if (!m_changed.wait_until(lock, deadline, [this, job] { return m_nEnded == job; }))
            return std::nullopt;
        return m_outcome;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_bStop || m_nStarted != m_nEnded; });
            if (m_nStarted == m_nEnded)
                return; // asked to stop, and no report waits
            // Nobody touches the report while its write is under way, so the
            // write reads it without the lock.
            lock.unlock();
            const ssize_t written = m_node.Write(m_report);
            const int error = errno;
            lock.lock();
            m_outcome = Outcome{written, error};
            m_nEnded = m_nStarted;
            m_changed.notify_all();
        }
    }

    IHidrawNode& m_node;
    std::mutex m_mutex;
    std::condition_variable m_changed;  // a write was started or has ended, or the writer must stop
    std::vector<std::uint8_t> m_report; // the report of the write in flight, or of the last one
    std::uint64_t m_nStarted = 0;       // writes started; guarded by m_mutex, as is all below
    std::uint64_t m_nEnded = 0;         // writes that have returned
    Outcome m_outcome;                  // of the last write that returned
    bool m_bStop = false;
    std::thread m_thread;               // last: it starts once everything it uses exists
};

CHidrawConnection::~CHidrawConnection() = default;

CHidrawConnection::CHidrawConnection(std::unique_ptr<IHidrawNode> node) : m_node(std::move(node))
{
    int size = 0;
    if (m_node->GetReportDescriptorSize(size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<std::uint32_t>(size);
    if (m_node->GetReportDescriptor(descriptor) < 0)
        return;
    const std::optional<ReportDescriptorLayout> layout
        = ParseReportDescriptor(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
    if (!layout)
        return;
    m_bReportIds = layout->usesReportIds;
    m_caps = layout->caps;
}

bool CHidrawConnection::GetAttributes(HidAttributes& attributes)
{
    hidraw_devinfo info{};
    if (m_node->GetRawInfo(info) < 0)
        return false;
    // The kernel keeps the IDs in signed 16-bit fields; the bits are the IDs.
    attributes.vendorId = static_cast<std::uint16_t>(info.vendor);
    attributes.productId = static_cast<std::uint16_t>(info.product);
    return true;
}

bool CHidrawConnection::GetCaps(HidCaps& caps)
{
    if (!m_caps)
        return false;
    caps = *m_caps;
    return true;
}

// hidraw takes every output report with its ID byte first, 0 for a device
// without report IDs, and strips that byte itself.
TransferEnd CHidrawConnection::Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs)
{
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    if (!m_writer)
        m_writer = std::make_unique<CWriter>(*m_node);
    for (;;) {
        const std::optional<CWriter::Outcome> outcome = m_writer->Write(report, deadline);
        if (!outcome)
            return TransferEnd::TimedOut; // the driver still holds a write; it ends on its own
        if (outcome->written >= 0)
            return TransferEnd::Completed; // reports go whole or not at all
        const int error = outcome->error;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // hidraw always takes a write, so only here is there room to wait
            // for: a poll() before every write would cost a system call per
            // report for nothing.
            const Readiness readiness = WaitFor(*m_node, POLLOUT, deadline);
            if (readiness != Readiness::Ready)
                return FromReadiness(readiness);
            continue;
        }
        if (error == EINTR)
            continue;
        if (error == ETIMEDOUT) {
            // The driver gave up on the transfer before our own time-out; the
            // report was not delivered and nothing is pending, so try again
            // while there is time left.
            if (Clock::now() < deadline)
                continue;
            return TransferEnd::TimedOut;
        }
        return IsDisconnectError(error) ? TransferEnd::Disconnected : TransferEnd::Failed;
    }
}

// For a device without report IDs hidraw delivers the report's bytes alone;
// they go after the ID byte, which stays 0, so that the caller always sees
// the ID at byte 0. With report IDs the ID arrives first on its own.
TransferEnd CHidrawConnection::Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs)
{
    if (buffer.empty())
        return TransferEnd::Failed;
    const std::span<std::uint8_t> target = m_bReportIds ? buffer : buffer.subspan(1);

    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        const Readiness readiness = WaitFor(*m_node, POLLIN, deadline);
        if (readiness != Readiness::Ready)
            return FromReadiness(readiness);

        const ssize_t got = m_node->Read(target);
        if (got > 0) {
            if (!m_bReportIds)
                buffer[0] = 0;
            return TransferEnd::Completed;
        }
        if (got == 0)
            return TransferEnd::Disconnected; // end of file: the other end is closed
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            continue; // woken without a report after all; keep waiting
        return IsDisconnectError(error) ? TransferEnd::Disconnected : TransferEnd::Failed;
    }
}

void CHidrawConnection::DiscardInput()
{
    // Bounded, so that a device that never stops sending cannot hold the
    // caller here; what is left is at most what arrives meanwhile.
    constexpr int kMaxReportsDropped = 1024;
    std::array<std::uint8_t, kMaxReportBytes> scratch{};
    for (int dropped = 0; dropped < kMaxReportsDropped; ++dropped) {
        short revents = 0;
        if (m_node->Poll(POLLIN, revents, 0) <= 0 || (revents & POLLIN) == 0)
            return;
        // A hang-up or an error shows again at the next transfer, which
        // reports it.
        if (m_node->Read(scratch) <= 0)
            return;
    }
}

} // namespace qx17
