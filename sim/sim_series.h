// Controllers that come one after another as a fault script's arrive, units,
// leave and next statements say (see fault_script.h), as units plugged in and
// out of one socket of a production line: each holds the same image (one
// release behind, or as shipped where the script says `current`), is driven
// by its own unit's faults, and is listed at the same port, "sim-1". With
// "units <n> together" all of them arrive at once instead, as on a hub, the
// n-th at port "sim-<n>", and none follows them.
//
// The series only decides; the platform that owns it keeps the bus, under its
// own lock, and calls Advance whenever it looks at the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/fault_script.h"
#include "sim/sim_device.h"
#include "sim/sim_interface.h"

namespace qx17 {

class CSimSeries {
public:
    using Clock = CSimDevice::Clock;
    using Left = std::function<void(const std::shared_ptr<CSimDevice>&)>;
    using Arrived = std::function<void(SimInterface)>;

    // The first controller arrives script.arriveMs after `start`; each holds
    // `flash`, or the shipped image itself where the script says `current`.
    CSimSeries(FaultScript script, std::vector<std::uint8_t> flash, Clock::time_point start);

    // Brings the series up to `now`: hands the present controller to `left`
    // once it has left the bus (its interface is to go), and every controller
    // whose time has come to `arrived`, as the interface to add. Returns when
    // the next change that can be foreseen is due: the next arrival, or the
    // present controller's leaving once idle; nullopt when none is (a vanish
    // fault or an unplug comes unforeseen).
    std::optional<Clock::time_point> Advance(Clock::time_point now, const Left& left, const Arrived& arrived);

    // How many controllers have arrived so far.
    std::uint32_t Arrivals() const { return m_arrived; }

private:
    FaultScript m_script;
    std::vector<std::uint8_t> m_flash;
    std::uint32_t m_arrived = 0;
    Clock::time_point m_nextArrival;
    std::shared_ptr<CSimDevice> m_current; // null between controllers
};

} // namespace qx17
