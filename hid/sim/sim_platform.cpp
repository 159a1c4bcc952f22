#include "hid/sim/sim_platform.h"

#include <algorithm>
#include <thread>
#include <utility>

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

CSimDevice::CSimDevice(int variant, CSimController controller, FaultScript script)
    : m_nVariant(variant), m_scripted(std::move(controller), std::move(script))
{
}

std::vector<std::uint8_t> CSimDevice::Flash() const
{
    const std::lock_guard lock(m_mutex);
    return m_scripted.Controller().Flash();
}

SimCounters CSimDevice::Counters() const
{
    const std::lock_guard lock(m_mutex);
    return m_scripted.Controller().Counters();
}

bool CSimDevice::Vanished() const
{
    const std::lock_guard lock(m_mutex);
    return m_bVanished;
}

void CSimDevice::Unplug()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bVanished = true;
    }
    m_cvReply.notify_all();
}

void CSimDevice::SetTransferTime(std::chrono::microseconds perTransfer)
{
    const std::lock_guard lock(m_mutex);
    m_transferTime = std::max(perTransfer, std::chrono::microseconds{0});
}

std::chrono::microseconds CSimDevice::TransferTime() const
{
    const std::lock_guard lock(m_mutex);
    return m_transferTime;
}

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
    // once, unless the device was given a transfer time.
    WaitResult Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        if (device.m_bVanished) {
            return WaitResult::Disconnected;
        }
        // The device declares one 33-byte output report without a report ID, so
        // the system refuses anything else before it reaches the bus.
        if (report.size() != kSimReportLength || report[0] != 0) {
            return WaitResult::Failed;
        }
        const std::chrono::microseconds transfer = device.m_transferTime;
        if (transfer.count() > 0) {
            // Nobody else waits on the bus meanwhile, so the lock is let go.
            lock.unlock();
            const auto began = CSimDevice::Clock::now();
            const std::chrono::microseconds timeout = std::chrono::milliseconds(timeoutMs);
            if (transfer > timeout) {
                // The transfer is cancelled when the wait gives up: the report
                // never arrives.
                SleepUntil(began + timeout);
                return WaitResult::TimedOut;
            }
            SleepUntil(began + transfer);
            lock.lock();
            if (device.m_bVanished) {
                return WaitResult::Disconnected;
            }
        }
        const SimOutcome outcome = device.m_scripted.Exchange(report);
        if (outcome.vanish) {
            device.m_bVanished = true;
            lock.unlock();
            device.m_cvReply.notify_all();
            return WaitResult::Disconnected;
        }
        if (outcome.replyLength > 0) {
            const auto due = std::max(
                CSimDevice::Clock::now() + std::chrono::milliseconds(outcome.delayMs) + transfer, device.m_lastDue);
            device.m_lastDue = due;
            for (CSimDevice::ReplyQueue* queue : device.m_queues) {
                queue->push_back({outcome.reply, outcome.replyLength, due});
            }
            lock.unlock();
            device.m_cvReply.notify_all();
        }
        return WaitResult::Completed;
    }

    WaitResult Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        using Clock = CSimDevice::Clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        for (;;) {
            if (device.m_bVanished) {
                return WaitResult::Disconnected;
            }
            const auto now = Clock::now();
            if (!m_queue.empty() && m_queue.front().due <= now) {
                const CSimDevice::PendingReply& reply = m_queue.front();
                const std::size_t n = std::min(reply.length, buffer.size());
                std::copy_n(reply.bytes.begin(), n, buffer.begin());
                m_queue.pop_front();
                return WaitResult::Completed;
            }
            if (now >= deadline) {
                // Whatever is still on its way stays queued for the next read.
                return WaitResult::TimedOut;
            }
            const auto wake = m_queue.empty() ? deadline : std::min(deadline, m_queue.front().due);
            device.m_cvReply.wait_until(lock, wake);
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

    WaitResult Write(std::span<const std::uint8_t> /*report*/, std::uint32_t /*timeoutMs*/) override
    {
        return WaitResult::Completed;
    }

    WaitResult Read(std::span<std::uint8_t> /*buffer*/, std::uint32_t timeoutMs) override
    {
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
        return WaitResult::TimedOut;
    }

    void DiscardInput() override {}

private:
    const HidAttributes m_attributes;
    const HidCaps m_caps;
    const bool m_bAttributesFail;
    const bool m_bCapsFail;
};

// The interfaces present when Enumerate was called; a controller that vanished
// before then is not among them.
class CSimEnumeration final : public IHidEnumeration {
public:
    explicit CSimEnumeration(std::vector<SimInterface> interfaces) : m_interfaces(std::move(interfaces)) {}

    EnumStatus InterfaceAt(std::size_t index) override
    {
        if (index >= m_interfaces.size()) {
            return EnumStatus::NoMoreItems;
        }
        return m_interfaces[index].enumerationFails ? EnumStatus::OtherError : EnumStatus::Ok;
    }

    bool GetPath(std::size_t index, std::string& path) override
    {
        if (index >= m_interfaces.size() || m_interfaces[index].pathFails) {
            return false;
        }
        path = m_interfaces[index].path;
        return true;
    }

    std::optional<HidAttributes> PeekAttributes(std::size_t index) override
    {
        if (index >= m_interfaces.size() || !m_interfaces[index].peekKnown) {
            return std::nullopt;
        }
        return m_interfaces[index].attributes;
    }

private:
    std::vector<SimInterface> m_interfaces;
};

} // namespace

std::string CSimPlatform::AddInterface(SimInterface interface)
{
    const std::lock_guard lock(m_mutex);
    if (interface.path.empty()) {
        interface.path = "sim:" + std::to_string(m_interfaces.size());
    }
    std::string path = interface.path;
    m_interfaces.push_back(std::move(interface));
    return path;
}

std::shared_ptr<CSimDevice> CSimPlatform::AddController(int variant, std::vector<std::uint8_t> flash,
                                                        FaultScript script, std::uint16_t blockCount)
{
    if (variant != 0 && variant != 1) {
        return nullptr;
    }
    auto device =
        std::make_shared<CSimDevice>(variant, CSimController(std::move(flash), blockCount), std::move(script));
    SimInterface interface;
    interface.attributes = {kSimVendorId, kSimProductId[variant]};
    interface.controller = device;
    AddInterface(std::move(interface));
    return device;
}

std::shared_ptr<CSimDevice> CSimPlatform::AddShippedController(int variant, FaultScript script)
{
    auto flash = OlderShippedFlash(variant);
    if (!flash) {
        return nullptr;
    }
    return AddController(variant, std::move(*flash), std::move(script));
}

std::vector<std::shared_ptr<CSimDevice>> CSimPlatform::Controllers() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<CSimDevice>> controllers;
    for (const SimInterface& interface : m_interfaces) {
        if (interface.controller) {
            controllers.push_back(interface.controller);
        }
    }
    return controllers;
}

std::vector<std::string> CSimPlatform::OpenAttempts() const
{
    const std::lock_guard lock(m_mutex);
    return m_openAttempts;
}

std::unique_ptr<IHidEnumeration> CSimPlatform::Enumerate()
{
    const std::lock_guard lock(m_mutex);
    std::vector<SimInterface> present;
    for (const SimInterface& interface : m_interfaces) {
        if (!interface.controller || !interface.controller->Vanished()) {
            present.push_back(interface);
        }
    }
    return std::make_unique<CSimEnumeration>(std::move(present));
}

std::unique_ptr<IHidConnection> CSimPlatform::Open(const std::string& path, OpenError& error)
{
    const std::lock_guard lock(m_mutex);
    m_openAttempts.push_back(path);
    const auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                                 [&](const SimInterface& interface) { return interface.path == path; });
    if (it == m_interfaces.end() || (it->controller && it->controller->Vanished())) {
        error = OpenError::Other;
        return nullptr;
    }
    if (it->openError != OpenError::None) {
        error = it->openError;
        return nullptr;
    }
    error = OpenError::None;
    if (it->controller) {
        return std::make_unique<CSimControllerConnection>(it->controller, *it);
    }
    return std::make_unique<CSimSilentConnection>(*it);
}

std::shared_ptr<CSimPlatform> MakeSimPlatform(const std::string& scriptText, std::string* error)
{
    FaultScriptParse parsed = ParseFaultScript(scriptText);
    if (!parsed.ok) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return nullptr;
    }
    const int variant = parsed.script.variant;
    auto platform = std::make_shared<CSimPlatform>();
    if (!platform->AddShippedController(variant, std::move(parsed.script))) {
        if (error != nullptr) {
            *error = "the firmware image of variant " + std::to_string(variant) + " is not embedded";
        }
        return nullptr;
    }
    if (error != nullptr) {
        error->clear();
    }
    return platform;
}

std::shared_ptr<IHidPlatform> MakeSimulatedHidPlatform(const std::string& scriptText, std::string* error)
{
    return MakeSimPlatform(scriptText, error);
}

} // namespace qx17
