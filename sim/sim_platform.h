// A HID platform made of simulated interfaces: controllers with a fault script
// (sim_device.h), the other kinds of interface that the device search has to
// step over (sim_interface.h), and controllers that come and go as a script
// says (sim_series.h). Opening an interface gives a connection that takes real
// time (sim_connection.h); the platform that QX17_DEVICE=simulated selects is
// made from its fault script by script_platform.h. Everything here may be used
// from the updater's worker thread while a test thread looks at a controller's
// flash and counters.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "sim/fault_script.h"
#include "sim/sim_controller.h"
#include "sim/sim_device.h"
#include "sim/sim_interface.h"
#include "sim/sim_series.h"

namespace qx17 {

class CSimBusWatch;

class CSimPlatform : public IHidPlatform {
public:
    CSimPlatform() = default;
    ~CSimPlatform() override;
    CSimPlatform(const CSimPlatform&) = delete;
    CSimPlatform& operator=(const CSimPlatform&) = delete;

    // Adds an interface at the end of the enumeration order; returns its path.
    std::string AddInterface(SimInterface interface);
    // Adds a controller of `variant` (which sets its product ID) holding
    // `flash`. Returns it, or null for a variant beyond kVariantCount.
    std::shared_ptr<CSimDevice> AddController(int variant, std::vector<std::uint8_t> flash, FaultScript script = {},
                                              std::uint16_t blockCount = kSimDefaultBlockCount);
    // The same with the variant's shipped image one release behind (OlderShippedFlash);
    // null when that image is not embedded.
    std::shared_ptr<CSimDevice> AddShippedController(int variant, FaultScript script = {});

    std::vector<std::shared_ptr<CSimDevice>> Controllers() const;
    // Lets go of the controllers that have left the bus: they are no longer
    // listed, and live on only where someone else still holds them. A run of
    // thousands of controllers, one after the other, then keeps only the
    // flash of the one present instead of every flash it ever had.
    void ForgetVanished();
    // Every path that Open was asked for, in order, opened or not.
    std::vector<std::string> OpenAttempts() const;

    // Controllers that come one after another as `script` says (arrive, units,
    // leave, next; see fault_script.h), or all at once ("units <n> together"),
    // each holding the shipped image of the
    // script's variant one release behind and driven by its unit's faults.
    // The first arrives script.arriveMs from now. False when that image is
    // not embedded.
    bool AddControllerSeries(const FaultScript& script);
    // How many controllers of the series have arrived so far. One that has
    // left is let go of, so that a long series keeps no flash of a past unit.
    std::uint32_t SeriesArrivals() const;

    // Every interface present: a controller's port is "sim-1" (the socket the
    // series' controllers are plugged into; "sim-<n>" for the n-th of a series
    // whose controllers are there together) and its serial "SIM<n>".
    std::optional<CHidEnumeration> Enumerate(std::string& error) override;
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override;
    // A watch that sees controllers arrive and leave, the series' ones too.
    // The platform must outlive it.
    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override;

private:
    friend class CSimBusWatch;
    using Clock = CSimDevice::Clock;

    // With m_mutex held: brings the bus up to `now` (the series' arrivals and
    // departures, and controllers gone on their own) and returns the time of
    // the next change it can foresee.
    std::optional<Clock::time_point> AdvanceLocked(Clock::time_point now);
    std::string AddInterfaceLocked(SimInterface interface);
    // A series' controller that left: its interface goes.
    void RemoveInterfaceLocked(const std::shared_ptr<CSimDevice>& controller);
    void NoteBusChange();

    mutable std::mutex m_mutex;
    std::condition_variable m_cvBus; // the bus changed or a watch was cancelled
    std::uint64_t m_busChanges = 0;  // arrivals and departures seen so far
    std::vector<SimInterface> m_interfaces;
    std::vector<std::string> m_openAttempts;
    std::vector<bool> m_goneSeen; // per interface: its departure was counted
    std::size_t m_nextPathNumber = 0; // interfaces added so far; names "sim:<n>"
    std::optional<CSimSeries> m_series;
};

} // namespace qx17
