// A HID platform made of simulated interfaces: controllers with a fault script
// and the other kinds of interface that the device search has to step over.
//
// Time is real: a read waits on a condition variable until its reply is due or
// its time-out has passed, so a silent controller costs the whole time-out, as a
// real one would. Transfer and reply times are met to the microsecond (see
// precise_wait.h), so that a benchmark on a slow simulated link measures the
// link and the updater, not the kernel's wake-ups. Everything here may be used from the updater's worker thread
// while a test thread looks at a controller's flash and counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/sim/fault_script.h"
#include "hid/sim/precise_wait.h"
#include "hid/sim/sim_controller.h"

namespace qx17 {

// One simulated controller on the bus. Connections that are open to it share it
// with the platform, so it outlives whichever lets go of it last.
class CSimDevice {
public:
    CSimDevice(int variant, CSimController controller, FaultScript script);
    CSimDevice(const CSimDevice&) = delete;
    CSimDevice& operator=(const CSimDevice&) = delete;

    int Variant() const { return m_nVariant; }
    // Copies taken under the device's lock, safe while an update runs.
    std::vector<std::uint8_t> Flash() const;
    SimCounters Counters() const;
    bool Vanished() const;
    // Pulls the plug now, as a "vanish" fault would at its exchange.
    void Unplug();
    // Makes the controller leave the bus `idle` after the last report written
    // to it (once one was), as a person unplugs it when the update is over.
    void SetLeaveAfterIdle(std::chrono::milliseconds idle);

    // Time that each transfer spends on the bus: a write returns that long
    // after it began (or fails with TimedOut when its time-out is shorter), and
    // a reply becomes readable that long after the boot loader produced it, on
    // top of the script's delay and late times. Zero (the default) makes both
    // immediate. A full-speed interrupt endpoint polled every frame takes 1 ms
    // each way, 2 ms per exchange.
    void SetTransferTime(std::chrono::microseconds perTransfer);
    std::chrono::microseconds TransferTime() const;

    using Clock = std::chrono::steady_clock;
    // When the controller left the bus; nullopt while it is there.
    std::optional<Clock::time_point> LeftAt() const;
    // When it will leave if nothing is written to it meanwhile; nullopt when
    // it is not due to leave on its own.
    std::optional<Clock::time_point> DueToLeave() const;
    // Called, without the device's lock, when a fault or Unplug takes the
    // controller off the bus (the platform wakes its bus watches).
    void SetGoneHook(std::function<void()> hook);

private:
    friend class CSimControllerConnection;
    // Both with m_mutex held.
    std::optional<Clock::time_point> LeftAtLocked(Clock::time_point now) const;
    // When it leaves for being idle (nothing written for m_leaveAfterIdle), if
    // it does; whether it has already left otherwise is LeftAtLocked's.
    std::optional<Clock::time_point> IdleLeaveLocked() const;
    void MarkVanishedLocked();
    void CallGoneHook();
    struct PendingReply {
        SimReport bytes{};
        std::size_t length = 0;
        Clock::time_point due;
    };
    using ReplyQueue = std::deque<PendingReply>;

    const int m_nVariant;
    mutable std::mutex m_mutex;
    std::condition_variable m_cvReply; // a reply was queued or the device vanished
    CScriptedController m_scripted;
    bool m_bVanished = false;
    Clock::time_point m_vanishedAt{};
    std::optional<std::chrono::milliseconds> m_leaveAfterIdle;
    std::optional<Clock::time_point> m_lastReportAt;
    std::function<void()> m_goneHook;
    std::chrono::microseconds m_transferTime{0};
    // The boot loader answers one report after the other, so no reply is due
    // before the one that was queued ahead of it.
    Clock::time_point m_lastDue{};
    // Meets the transfer and reply times of every connection to the device.
    CPreciseWait m_wait;
    // Every open connection receives every reply, as every open handle of a real
    // HID device receives its input reports.
    std::vector<ReplyQueue*> m_queues;
};

// An interface as the platform lists it.
struct SimInterface {
    std::string path{};         // empty: the platform names it "sim:<index>"
    HidAttributes attributes{}; // given by GetAttributes and PeekAttributes
    HidCaps caps{static_cast<std::uint16_t>(kSimReportLength), static_cast<std::uint16_t>(kSimReportLength)};
    // The controller behind the interface; null for any other HID device, which
    // takes every write and never sends a report.
    std::shared_ptr<CSimDevice> controller{};
    OpenError openError = OpenError::None; // Open fails with this when not None
    bool attributesFail = false;
    bool capsFail = false;
    bool pathFails = false;        // GetPath gives false
    bool enumerationFails = false; // InterfaceAt gives OtherError
    bool peekKnown = true;         // PeekAttributes knows the IDs
    std::string portPath{};        // what ListInterfaces says of it
    std::string serialNumber{};
};

class CSimBusWatch;

class CSimPlatform : public IHidPlatform {
public:
    CSimPlatform() = default;
    ~CSimPlatform() override;
    CSimPlatform(const CSimPlatform&) = delete;
    CSimPlatform& operator=(const CSimPlatform&) = delete;

    // Adds an interface at the end of the enumeration order; returns its path.
    std::string AddInterface(SimInterface interface);
    // Adds a controller of `variant` (0 or 1, which sets its product ID) holding
    // `flash`. Returns it, or null for a variant other than 0 and 1.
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

    std::unique_ptr<IHidEnumeration> Enumerate() override;
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override;
    // Every interface present: a controller's port is "sim-1" (the socket the
    // series' controllers are plugged into; "sim-<n>" for the n-th of a series
    // whose controllers are there together) and its serial "SIM<n>".
    std::optional<std::vector<HidInterfaceInfo>> ListInterfaces(std::string& error) override;
    // A watch that sees controllers arrive and leave, the series' ones too.
    // The platform must outlive it.
    std::unique_ptr<IHidBusWatch> WatchBus(std::string& error) override;

private:
    friend class CSimBusWatch;
    using Clock = CSimDevice::Clock;
    struct Series {
        FaultScript script;
        std::vector<std::uint8_t> flash;
        std::uint32_t arrived = 0;
        Clock::time_point nextArrival;
        std::shared_ptr<CSimDevice> current; // null between controllers
    };

    // With m_mutex held: brings the bus up to `now` (the series' arrivals and
    // departures, and controllers gone on their own) and returns the time of
    // the next change it can foresee.
    std::optional<Clock::time_point> AdvanceLocked(Clock::time_point now);
    std::string AddInterfaceLocked(SimInterface interface);
    void NoteBusChange();

    mutable std::mutex m_mutex;
    std::condition_variable m_cvBus; // the bus changed or a watch was cancelled
    std::uint64_t m_busChanges = 0;  // arrivals and departures seen so far
    std::vector<SimInterface> m_interfaces;
    std::vector<std::string> m_openAttempts;
    std::vector<bool> m_goneSeen; // per interface: its departure was counted
    std::size_t m_nextPathNumber = 0; // interfaces added so far; names "sim:<n>"
    std::optional<Series> m_series;
};

// The platform that QX17_DEVICE=simulated selects: one controller holding the
// shipped image one release behind, driven by `scriptText` (see fault_script.h;
// "variant 1" there selects the second variant), or the controllers that come
// and go as its arrive, units and leave statements say. Returns null and, when `error` is
// not null, sets it to the script's error or to the reason the image is missing.
std::shared_ptr<CSimPlatform> MakeSimPlatform(const std::string& scriptText, std::string* error);
std::shared_ptr<IHidPlatform> MakeSimulatedHidPlatform(const std::string& scriptText, std::string* error);

} // namespace qx17
