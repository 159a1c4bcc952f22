#include "hid/sim/sim_platform.h"

#include <algorithm>
#include <fstream>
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
    return LeftAt().has_value();
}

std::optional<CSimDevice::Clock::time_point> CSimDevice::LeftAt() const
{
    const std::lock_guard lock(m_mutex);
    return LeftAtLocked(Clock::now());
}

std::optional<CSimDevice::Clock::time_point> CSimDevice::LeftAtLocked(Clock::time_point now) const
{
    if (m_bVanished)
        return m_vanishedAt;
    if (const auto idle = IdleLeaveLocked(); idle && now >= *idle)
        return idle;
    return std::nullopt;
}

std::optional<CSimDevice::Clock::time_point> CSimDevice::IdleLeaveLocked() const
{
    if (!m_leaveAfterIdle || !m_lastReportAt)
        return std::nullopt;
    return *m_lastReportAt + *m_leaveAfterIdle;
}

std::optional<CSimDevice::Clock::time_point> CSimDevice::DueToLeave() const
{
    const std::lock_guard lock(m_mutex);
    if (m_bVanished)
        return std::nullopt;
    return IdleLeaveLocked();
}

void CSimDevice::MarkVanishedLocked()
{
    if (!m_bVanished) {
        m_bVanished = true;
        m_vanishedAt = Clock::now();
    }
}

void CSimDevice::CallGoneHook()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_goneHook;
    }
    if (hook)
        hook();
}

void CSimDevice::Unplug()
{
    {
        const std::lock_guard lock(m_mutex);
        MarkVanishedLocked();
    }
    m_cvReply.notify_all();
    CallGoneHook();
}

void CSimDevice::SetLeaveAfterIdle(std::chrono::milliseconds idle)
{
    const std::lock_guard lock(m_mutex);
    m_leaveAfterIdle = std::max(idle, std::chrono::milliseconds{0});
}

void CSimDevice::SetGoneHook(std::function<void()> hook)
{
    const std::lock_guard lock(m_mutex);
    m_goneHook = std::move(hook);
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
    // once, unless the device was given a transfer time. Times are deadlines
    // reckoned from when the write began, and the reply's from when the report
    // arrived, never from when a sleep happened to end, so that no wake-up's
    // lateness is carried into the next transfer.
    WaitResult Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        const auto began = CSimDevice::Clock::now();
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        if (device.LeftAtLocked(CSimDevice::Clock::now())) {
            return WaitResult::Disconnected;
        }
        // The device declares one 33-byte output report without a report ID, so
        // the system refuses anything else before it reaches the bus.
        if (report.size() != kSimReportLength || report[0] != 0) {
            return WaitResult::Failed;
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
                return WaitResult::TimedOut;
            }
            arrived = began + transfer;
            device.m_wait.Until(arrived);
            lock.lock();
            if (device.LeftAtLocked(CSimDevice::Clock::now())) {
                return WaitResult::Disconnected;
            }
        }
        device.m_lastReportAt = CSimDevice::Clock::now();
        const bool downloadWasOpen = device.m_scripted.Controller().DownloadOpen();
        const SimOutcome outcome = device.m_scripted.Exchange(report);
        const std::string& savePath = device.m_scripted.Script().savePath;
        if (downloadWasOpen && !device.m_scripted.Controller().DownloadOpen() && !savePath.empty()) {
            const std::vector<std::uint8_t>& flash = device.m_scripted.Controller().Flash();
            std::ofstream(savePath, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
        }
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
                    return WaitResult::Disconnected;
                if (now >= deadline)
                    return WaitResult::TimedOut;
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
            return WaitResult::Disconnected;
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
        return WaitResult::Completed;
    }

    WaitResult Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        using Clock = CSimDevice::Clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        CSimDevice& device = *m_device;
        std::unique_lock lock(device.m_mutex);
        for (;;) {
            const auto now = Clock::now();
            if (device.LeftAtLocked(now)) {
                return WaitResult::Disconnected;
            }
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

// Waits for the simulated bus to change; see CSimPlatform::WatchBus.
class CSimBusWatch final : public IHidBusWatch {
public:
    explicit CSimBusWatch(CSimPlatform& platform) : m_platform(platform)
    {
        const std::lock_guard lock(m_platform.m_mutex);
        m_platform.AdvanceLocked(CSimPlatform::Clock::now());
        m_seen = m_platform.m_busChanges;
    }

    BusWait Wait(std::optional<std::chrono::milliseconds> timeout) override
    {
        using Clock = CSimPlatform::Clock;
        const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
        std::unique_lock lock(m_platform.m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            const std::optional<Clock::time_point> next = m_platform.AdvanceLocked(now);
            if (m_bCancelled) {
                m_bCancelled = false;
                return BusWait::Cancelled;
            }
            if (m_platform.m_busChanges != m_seen) {
                m_seen = m_platform.m_busChanges;
                return BusWait::Changed;
            }
            if (now >= deadline)
                return BusWait::TimedOut;
            // The series' own times are foreseen; anything else (a vanish
            // fault, an Unplug, a new interface) wakes the wait.
            m_platform.m_cvBus.wait_until(lock, next ? std::min(*next, deadline) : deadline);
        }
    }

    void Cancel() override
    {
        {
            const std::lock_guard lock(m_platform.m_mutex);
            m_bCancelled = true;
        }
        m_platform.m_cvBus.notify_all();
    }

private:
    CSimPlatform& m_platform;
    std::uint64_t m_seen = 0;     // guarded by the platform's mutex
    bool m_bCancelled = false;    // likewise
};

CSimPlatform::~CSimPlatform()
{
    // A controller that outlives the platform (a connection still holds it)
    // must not call back into it.
    for (const SimInterface& interface : m_interfaces) {
        if (interface.controller)
            interface.controller->SetGoneHook({});
    }
}

// Taking the mutex once before notifying keeps a thread that has checked the bus under the lock,
// but does not wait yet, from missing the wake-up. The caller must not hold m_mutex, which is not
// recursive.
void CSimPlatform::NoteBusChange()
{
    // Departures are counted by AdvanceLocked; this only wakes the watches.
    { const std::lock_guard lock(m_mutex); }
    m_cvBus.notify_all();
}

std::string CSimPlatform::AddInterface(SimInterface interface)
{
    std::string path;
    {
        const std::lock_guard lock(m_mutex);
        path = AddInterfaceLocked(std::move(interface));
    }
    m_cvBus.notify_all();
    return path;
}

std::string CSimPlatform::AddInterfaceLocked(SimInterface interface)
{
    // Numbered in the order of addition; a series' controller that has left
    // takes its number with it, so no path ever names two interfaces.
    const std::size_t number = m_nextPathNumber++;
    // An interface that brings its own path uses up a number too: if it was the first one added,
    // the next unnamed one is "sim:1".
    if (interface.path.empty()) {
        interface.path = "sim:" + std::to_string(number);
    }
    if (interface.controller) {
        interface.controller->SetGoneHook([this] { NoteBusChange(); });
    }
    // Copied before the move below, which leaves nothing to rely on in `interface`.
    std::string path = interface.path;
    m_interfaces.push_back(std::move(interface));
    // m_goneSeen is indexed like m_interfaces, so every insertion or erasure must be done in both.
    m_goneSeen.push_back(false);
    ++m_busChanges;
    return path;
}

namespace {

std::string SimSerialNumber(std::size_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return "SIM" + digits;
}

} // namespace

std::optional<CSimPlatform::Clock::time_point> CSimPlatform::AdvanceLocked(Clock::time_point now)
{
    std::optional<Clock::time_point> next;
    const auto sooner = [&next](Clock::time_point when) { next = next ? std::min(*next, when) : when; };
    if (m_series) {
        Series& series = *m_series;
        for (;;) {
            if (series.current) {
                if (const auto left = series.current->LeftAt()) {
                    // Gone for good: its interface goes too.
                    for (std::size_t i = 0; i < m_interfaces.size(); ++i) {
                        if (m_interfaces[i].controller == series.current) {
                            if (!m_goneSeen[i])
                                ++m_busChanges;
                            m_interfaces.erase(m_interfaces.begin() + static_cast<std::ptrdiff_t>(i));
                            m_goneSeen.erase(m_goneSeen.begin() + static_cast<std::ptrdiff_t>(i));
                            break;
                        }
                    }
                    series.current->SetGoneHook({});
                    series.current.reset();
                    series.nextArrival = *left + std::chrono::milliseconds(series.script.nextMs);
                    continue;
                }
                if (const auto due = series.current->DueToLeave())
                    sooner(*due);
                break;
            }
            if (series.arrived >= series.script.units)
                break;
            if (now < series.nextArrival) {
                sooner(series.nextArrival);
                break;
            }
            // Together, the whole series arrives now, each in a socket of its
            // own, and none follows it: those that leave are gone for good.
            do {
                ++series.arrived;
                auto device = std::make_shared<CSimDevice>(series.script.variant,
                                                           CSimController(series.flash, kSimDefaultBlockCount),
                                                           series.script.ForUnit(series.arrived));
                if (series.script.leaves)
                    device->SetLeaveAfterIdle(std::chrono::milliseconds(series.script.leaveMs));
                device->SetTransferTime(std::chrono::milliseconds(series.script.transferMs));
                SimInterface interface;
                interface.attributes = {kSimVendorId, kSimProductId[series.script.variant == 1 ? 1 : 0]};
                interface.controller = device;
                interface.portPath = series.script.together ? "sim-" + std::to_string(series.arrived) : "sim-1";
                interface.serialNumber = SimSerialNumber(series.arrived);
                AddInterfaceLocked(std::move(interface));
                if (!series.script.together)
                    series.current = std::move(device);
            } while (series.script.together && series.arrived < series.script.units);
            if (series.script.together)
                break;
        }
    }
    for (std::size_t i = 0; i < m_interfaces.size(); ++i) {
        if (m_goneSeen[i] || !m_interfaces[i].controller)
            continue;
        if (m_interfaces[i].controller->LeftAt()) {
            m_goneSeen[i] = true;
            ++m_busChanges;
        } else if (const auto due = m_interfaces[i].controller->DueToLeave()) {
            sooner(*due);
        }
    }
    return next;
}

bool CSimPlatform::AddControllerSeries(const FaultScript& script)
{
    auto flash = OlderShippedFlash(script.variant);
    if (!flash) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        Series series;
        series.script = script;
        series.flash = std::move(*flash);
        series.nextArrival = Clock::now() + std::chrono::milliseconds(script.arriveMs);
        m_series = std::move(series);
        AdvanceLocked(Clock::now());
    }
    m_cvBus.notify_all();
    return true;
}

std::uint32_t CSimPlatform::SeriesArrivals() const
{
    const std::lock_guard lock(m_mutex);
    return m_series ? m_series->arrived : 0;
}

std::optional<std::vector<HidInterfaceInfo>> CSimPlatform::ListInterfaces(std::string& error)
{
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(Clock::now());
    std::vector<HidInterfaceInfo> present;
    for (const SimInterface& interface : m_interfaces) {
        // A controller that has vanished stays in m_interfaces until it is removed, so it has to
        // be filtered out here.
        if (interface.controller && interface.controller->Vanished()) {
            continue;
        }
        // One faulty interface is left out without failing the listing, which here always gives a
        // value.
        if (interface.enumerationFails || interface.pathFails) {
            continue;
        }
        present.push_back({interface.path, interface.attributes, interface.portPath, interface.serialNumber});
    }
    error.clear();
    return present;
}

std::unique_ptr<IHidBusWatch> CSimPlatform::WatchBus(std::string& error)
{
    error.clear();
    return std::make_unique<CSimBusWatch>(*this);
}

std::shared_ptr<CSimDevice> CSimPlatform::AddController(int variant, std::vector<std::uint8_t> flash,
                                                        FaultScript script, std::uint16_t blockCount)
{
    // Checked before anything is built, as `variant` indexes kSimProductId below.
    if (variant != 0 && variant != 1) {
        return nullptr;
    }
    auto device =
        std::make_shared<CSimDevice>(variant, CSimController(std::move(flash), blockCount), std::move(script));
    SimInterface interface;
    interface.attributes = {kSimVendorId, kSimProductId[variant]};
    interface.controller = device;
    // Controllers takes m_mutex itself, so it must be called without the lock. With two
    // controllers kept, the new one gets port "sim-3" and serial "SIM0003".
    const std::size_t number = Controllers().size() + 1;
    interface.portPath = "sim-" + std::to_string(number);
    interface.serialNumber = SimSerialNumber(number);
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

// Does not advance the bus, and includes controllers that have vanished but have not been removed
// yet.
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

void CSimPlatform::ForgetVanished()
{
    const std::lock_guard lock(m_mutex);
    // Departures are counted for the bus watches before their interfaces go.
    AdvanceLocked(Clock::now());
    // Going backwards, an erasure shifts only entries already looked at. Three interfaces are
    // visited as 2, 1, 0, and an empty list not at all.
    for (std::size_t i = m_interfaces.size(); i-- > 0;) {
        if (m_interfaces[i].controller && m_interfaces[i].controller->Vanished()) {
            m_interfaces.erase(m_interfaces.begin() + static_cast<std::ptrdiff_t>(i));
            m_goneSeen.erase(m_goneSeen.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::vector<std::string> CSimPlatform::OpenAttempts() const
{
    const std::lock_guard lock(m_mutex);
    return m_openAttempts;
}

std::unique_ptr<IHidEnumeration> CSimPlatform::Enumerate()
{
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(Clock::now());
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
    AdvanceLocked(Clock::now());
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
    const auto transfer = std::chrono::milliseconds(parsed.script.transferMs);
    bool added = false;
    if (parsed.script.HasArrivals()) {
        added = platform->AddControllerSeries(parsed.script);
    } else if (auto device = platform->AddShippedController(variant, std::move(parsed.script))) {
        device->SetTransferTime(transfer);
        added = true;
    }
    if (!added) {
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
