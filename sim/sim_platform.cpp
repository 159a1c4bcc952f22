/*
 * Keeps the list of simulated HID interfaces and lets them be enumerated, opened and watched while
 * controllers come and go. Nothing here runs in the background: AdvanceLocked catches up with the
 * clock when Enumerate, Open or ForgetVanished calls it, and returns the next change it can
 * foresee. m_interfaces and m_goneSeen share their indexes, so they must grow and shrink together.
 * The platform's mutex is taken before a device's, never while a device's is held.
 */
#include "sim/sim_platform.h"

#include <algorithm>
#include <utility>

#include "sim/sim_bus_watch.h"
#include "sim/sim_connection.h"

namespace qx17 {

CSimPlatform::~CSimPlatform()
{
    // A controller that outlives the platform (a connection still holds it)
    // must not call back into it.
    for (const SimInterface& interface : m_interfaces) {
        if (interface.controller)
            interface.controller->SetGoneHook({});
    }
}

void CSimPlatform::NoteBusChange()
{
    // Departures are counted by AdvanceLocked; this only wakes the watches.
    { const std::lock_guard lock(m_mutex); }
    // Taking and dropping the mutex first closes a gap: a waiter that holds it from its check of
    // the bus until it starts waiting can't miss this wake-up.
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
    // The number is used up even when the caller gave a path, so after two interfaces with paths
    // of their own the third becomes "sim:2".
    if (interface.path.empty()) {
        interface.path = "sim:" + std::to_string(number);
    }
    if (interface.controller) {
        interface.controller->SetGoneHook([this] { NoteBusChange(); });
    }
    std::string path = interface.path;
    m_interfaces.push_back(std::move(interface));
    m_goneSeen.push_back(false);
    ++m_busChanges;
    return path;
}

std::optional<CSimPlatform::Clock::time_point> CSimPlatform::AdvanceLocked(Clock::time_point now)
{
    std::optional<Clock::time_point> next;
    // Keeps the earliest of the times offered; next stays empty while no change is foreseen.
    const auto sooner = [&next](Clock::time_point when) { next = next ? std::min(*next, when) : when; };
    if (m_series) {
        // The series calls these back during this call, with m_mutex held, so they must use the
        // Locked variants: AddInterface would lock the same mutex again. Running the series first
        // also lets the loop below cover controllers that have just arrived.
        const auto due = m_series->Advance(
            now, [this](const std::shared_ptr<CSimDevice>& controller) { RemoveInterfaceLocked(controller); },
            [this](SimInterface interface) { AddInterfaceLocked(std::move(interface)); });
        if (due)
            sooner(*due);
    }
    for (std::size_t i = 0; i < m_interfaces.size(); ++i) {
        // A departed controller's interface can stay in the list, so the flag keeps its departure
        // from being counted again on each call.
        if (m_goneSeen[i] || !m_interfaces[i].controller)
            continue;
        // Polling is needed because a controller that leaves for being idle calls no gone hook;
        // LeftAt finds it by the clock.
        if (m_interfaces[i].controller->LeftAt()) {
            m_goneSeen[i] = true;
            ++m_busChanges;
        } else if (const auto due = m_interfaces[i].controller->DueToLeave()) {
            sooner(*due);
        }
    }
    return next;
}

void CSimPlatform::RemoveInterfaceLocked(const std::shared_ptr<CSimDevice>& controller)
{
    for (std::size_t i = 0; i < m_interfaces.size(); ++i) {
        if (m_interfaces[i].controller == controller) {
            // AdvanceLocked's loop may have counted this departure already, if the controller's
            // idle time ran out just after the series had looked at it.
            if (!m_goneSeen[i])
                ++m_busChanges;
            m_interfaces.erase(m_interfaces.begin() + static_cast<std::ptrdiff_t>(i));
            m_goneSeen.erase(m_goneSeen.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // The erased interface held one reference to the controller, so the caller's pointer must be a
    // separate one that keeps it alive until here. The series passes its own.
    controller->SetGoneHook({});
}

bool CSimPlatform::AddControllerSeries(const FaultScript& script)
{
    // Fetched before anything changes, so a missing image leaves the platform and any earlier
    // series as they were.
    auto flash = OlderShippedFlash(script.variant);
    if (!flash) {
        return false;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_series.emplace(script, std::move(*flash), Clock::now());
        // With arriveMs 0 the first controller is on the bus before this method returns, as this
        // clock reading can't be earlier than the series' start.
        AdvanceLocked(Clock::now());
    }
    m_cvBus.notify_all();
    return true;
}

std::uint32_t CSimPlatform::SeriesArrivals() const
{
    const std::lock_guard lock(m_mutex);
    return m_series ? m_series->Arrivals() : 0;
}

std::unique_ptr<IHidBusWatch> CSimPlatform::WatchBus(std::string& error)
{
    error.clear();
    return std::make_unique<CSimBusWatch>(*this);
}

std::shared_ptr<CSimDevice> CSimPlatform::AddController(int variant, std::vector<std::uint8_t> flash,
                                                        FaultScript script, std::uint16_t blockCount)
{
    // Checked first because variant indexes kSimProductId below.
    if (variant < 0 || variant >= kVariantCount) {
        return nullptr;
    }
    // Counts listed controllers only: with two controllers and one other HID device present, the
    // new port is "sim-3".
    const std::size_t number = Controllers().size() + 1;
    SimInterface interface;
    // Read here because script is moved into the device next.
    interface.serialNumber = script.SerialNumber(static_cast<std::uint32_t>(number));
    auto device =
        std::make_shared<CSimDevice>(variant, CSimController(std::move(flash), blockCount), std::move(script));
    interface.attributes = {kSimVendorId, kSimProductId[variant]};
    interface.controller = device;
    interface.portPath = "sim-" + std::to_string(number);
    AddInterface(std::move(interface));
    return device;
}

std::shared_ptr<CSimDevice> CSimPlatform::AddShippedController(int variant, FaultScript script)
{
    auto flash = StartingFlash(variant, script.ForUnit(1).current);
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

void CSimPlatform::ForgetVanished()
{
    const std::lock_guard lock(m_mutex);
    // Departures are counted for the bus watches before their interfaces go.
    AdvanceLocked(Clock::now());
    // Goes backwards so that erasing an entry shifts only those already visited. Testing before
    // the decrement ends the loop at 0 without wrapping the unsigned index, and skips an empty
    // list.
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

// A copy of what is present now: a controller that leaves afterwards stays
// listed (opening it then fails), as in a real system's device list.
std::optional<CHidEnumeration> CSimPlatform::Enumerate(std::string& error)
{
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(Clock::now());
    CHidEnumeration present;
    for (const SimInterface& interface : m_interfaces) {
        // Vanished reads the clock again, so a controller whose idle time ran out since
        // AdvanceLocked is left out too; a later advance counts its departure.
        if ((interface.controller && interface.controller->Vanished()) || interface.enumerationFails)
            continue;
        // The loop goes on after the mark, so later interfaces are still passed to Add.
        if (interface.pathFails) {
            present.EndSearchHere();
            continue;
        }
        present.Add({interface.path, interface.idsUnlisted ? std::nullopt : std::optional(interface.attributes),
                     interface.portPath, interface.serialNumber});
    }
    error.clear();
    return present;
}

std::unique_ptr<IHidConnection> CSimPlatform::Open(const std::string& path, OpenError& error)
{
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(Clock::now());
    m_openAttempts.push_back(path);
    const auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                                 [&](const SimInterface& interface) { return interface.path == path; });
    // An unknown path and a departed controller fail alike, and this comes before the interface's
    // own openError: a controller set to fail in another way still gives Other once it has left.
    if (it == m_interfaces.end() || (it->controller && it->controller->Vanished())) {
        error = OpenError::Other;
        return nullptr;
    }
    if (it->openError != OpenError::None) {
        error = it->openError;
        return nullptr;
    }
    error = OpenError::None;
    return OpenSimInterface(*it);
}

} // namespace qx17
