#include "sim/sim_connection.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "sim/sim_device.h"

namespace qx17 {

namespace {

// Sleeps until `deadline` has passed by the steady clock. The standard library
// may sleep once for the remaining time and wake a little early where the
// system's sleep rounds to its tick (MinGW), which would end a simulated wait
// before its time-out.
void SleepUntil(std::chrono::steady_clock::time_point deadline)
{
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

} // namespace

// An open handle to a simulated controller.
class CSimControllerConnection final : public IHidConnection {
public:
    CSimControllerConnection(std::shared_ptr<CSimDevice> device, const SimInterface& interface)
        : m_device(std::move(device)), m_attributes(interface.attributes), m_caps(interface.caps),
          m_bAttributesFail(interface.attributesFail), m_bCapsFail(interface.capsFail)
    {
        const std::lock_guard lock(m_device->m_mutex);
        m_device->m_queues.push_back(&m_queue);
    }

    ~CSimControllerConnection() override
    {
        const std::lock_guard lock(m_device->m_mutex);
        auto& queues = m_device->m_queues;
        queues.erase(std::remove(queues.begin(), queues.end(), &m_queue), queues.end());
    }

    CSimControllerConnection(const CSimControllerConnection&) = delete;
    CSimControllerConnection& operator=(const CSimControllerConnection&) = delete;

    bool GetAttributes(HidAttributes& attributes) override
    {
        if (m_bAttributesFail || m_device->Vanished()) {
            return false;
        }
        attributes = m_attributes;
        return true;
    }

    bool GetCaps(HidCaps& caps) override
    {
        if (m_bCapsFail || m_device->Vanished()) {
            return false;
        }
        caps = m_caps;
        return true;
    }

    // The boot loader takes a report as soon as it has crossed the bus: at
    // once, unless the device was given a transfer time. Times are deadlines
    // reckoned from when the write began, and the reply's from when the report
    // arrived, never from when a sleep happened to end, so that no wake-up's
    // lateness is carried into the next transfer.
    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        const auto began = CSimDevice::Clock::now();
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        if (device.LeftAtLocked(CSimDevice::Clock::now())) {
            return TransferEnd::Disconnected;
        }
        // The device declares one 33-byte output report without a report ID, so
        // the system refuses anything else before it reaches the bus.
        if (report.size() != kSimReportLength || report[0] != 0) {
            return TransferEnd::Failed;
        }
        const std::chrono::microseconds transfer = device.m_transferTime;
        auto arrived = began;
        if (transfer.count() > 0) {
            // Nobody else waits on the bus meanwhile, so the lock is let go.
            lock.unlock();
            const std::chrono::microseconds timeout = std::chrono::milliseconds(timeoutMs);
            if (transfer > timeout) {
                // The transfer is cancelled when the wait gives up: the report
                // never arrives.
                SleepUntil(began + timeout);
                return TransferEnd::TimedOut;
            }
            arrived = began + transfer;
            device.m_wait.Until(arrived);
            lock.lock();
            if (device.LeftAtLocked(CSimDevice::Clock::now())) {
                return TransferEnd::Disconnected;
            }
        }
        device.m_lastReportAt = CSimDevice::Clock::now();
        const bool downloadWasOpen = device.m_scripted.Controller().DownloadOpen();
        const SimOutcome outcome = device.m_scripted.Exchange(report);
        SaveFlashIfClosed(device.m_scripted.Controller(), downloadWasOpen, device.m_scripted.Script().savePath);
        if (outcome.stall) {
            // The transfer never completes, so the write gives up when its
            // time-out has passed, counted from its start; only the
            // controller leaving ends it sooner. The clock decides, not the
            // wait's own verdict, which may come a little early (as SleepUntil
            // explains).
            const auto deadline = began + std::chrono::milliseconds(timeoutMs);
            for (;;) {
                const auto now = CSimDevice::Clock::now();
                if (device.LeftAtLocked(now))
                    return TransferEnd::Disconnected;
                if (now >= deadline)
                    return TransferEnd::TimedOut;
                auto wake = deadline;
                if (const auto idle = device.IdleLeaveLocked())
                    wake = std::min(wake, *idle);
                device.m_cvReply.wait_until(lock, wake);
            }
        }
        if (outcome.vanish) {
            device.MarkVanishedLocked();
            lock.unlock();
            device.m_cvReply.notify_all();
            device.CallGoneHook();
            return TransferEnd::Disconnected;
        }
        if (outcome.replyLength > 0) {
            const auto due =
                std::max(arrived + std::chrono::milliseconds(outcome.delayMs) + transfer, device.m_lastDue);
            device.m_lastDue = due;
            for (CSimDevice::ReplyQueue* queue : device.m_queues) {
                queue->push_back({outcome.reply, outcome.replyLength, due});
            }
            lock.unlock();
            device.m_cvReply.notify_all();
        }
        return TransferEnd::Completed;
    }

    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        using Clock = CSimDevice::Clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        for (;;) {
            const auto now = Clock::now();
            if (device.LeftAtLocked(now)) {
                return TransferEnd::Disconnected;
            }
            if (!m_queue.empty() && m_queue.front().due <= now) {
                const CSimDevice::PendingReply& reply = m_queue.front();
                const std::size_t n = std::min(reply.length, buffer.size());
                std::copy_n(reply.bytes.begin(), n, buffer.begin());
                m_queue.pop_front();
                return TransferEnd::Completed;
            }
            if (now >= deadline) {
                // Whatever is still on its way stays queued for the next read.
                return TransferEnd::TimedOut;
            }
            // A controller that leaves on its own does so while nobody writes.
            auto limit = deadline;
            if (const auto idle = device.IdleLeaveLocked())
                limit = std::min(limit, *idle);
            if (m_queue.empty() || m_queue.front().due > limit) {
                // Only the time-out or the leaving can end this wait, and a read
                // that gives up a little late is what any system's read does.
                device.m_cvReply.wait_until(lock, limit);
                continue;
            }
            // A reply is due first: it becomes readable at its due time, not
            // when the kernel gets round to waking this thread.
            const auto due = m_queue.front().due;
            const auto wake = device.m_wait.SleepUntilFor(due);
            if (now < wake) {
                // Woken early by a new reply or an unplug, or by the clock.
                if (device.m_cvReply.wait_until(lock, wake) == std::cv_status::timeout) {
                    device.m_wait.NoteWake(wake, Clock::now());
                }
                continue;
            }
            lock.unlock();
            CPreciseWait::SpinUntil(due);
            lock.lock();
        }
    }

    void DiscardInput() override
    {
        CSimDevice& device = *m_device;
        const std::lock_guard lock(device.m_mutex);
        // Only what has arrived: a reply still on its way arrives later, as it
        // would from a real device.
        const auto now = CSimDevice::Clock::now();
        while (!m_queue.empty() && m_queue.front().due <= now)
            m_queue.pop_front();
    }

private:
    std::shared_ptr<CSimDevice> m_device;
    CSimDevice::ReplyQueue m_queue; // guarded by the device's mutex
    const HidAttributes m_attributes;
    const HidCaps m_caps;
    const bool m_bAttributesFail;
    const bool m_bCapsFail;
};

namespace {

// Any other HID device: it takes reports and never sends one of its own.
class CSimSilentConnection final : public IHidConnection {
public:
    explicit CSimSilentConnection(const SimInterface& interface)
        : m_attributes(interface.attributes), m_caps(interface.caps), m_bAttributesFail(interface.attributesFail),
          m_bCapsFail(interface.capsFail)
    {
    }

    bool GetAttributes(HidAttributes& attributes) override
    {
        if (m_bAttributesFail) {
            return false;
        }
        attributes = m_attributes;
        return true;
    }

    bool GetCaps(HidCaps& caps) override
    {
        if (m_bCapsFail) {
            return false;
        }
        caps = m_caps;
        return true;
    }

    TransferEnd Write(std::span<const std::uint8_t> /*report*/, std::uint32_t /*timeoutMs*/) override
    {
        return TransferEnd::Completed;
    }

    TransferEnd Read(std::span<std::uint8_t> /*buffer*/, std::uint32_t timeoutMs) override
    {
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
        return TransferEnd::TimedOut;
    }

    void DiscardInput() override {}

private:
    const HidAttributes m_attributes;
    const HidCaps m_caps;
    const bool m_bAttributesFail;
    const bool m_bCapsFail;
};

} // namespace

std::unique_ptr<IHidConnection> OpenSimInterface(const SimInterface& interface)
{
    if (interface.controller) {
        return std::make_unique<CSimControllerConnection>(interface.controller, interface);
    }
    return std::make_unique<CSimSilentConnection>(interface);
}

} // namespace qx17
