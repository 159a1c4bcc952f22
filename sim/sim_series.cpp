/*
 * Turns a script into controllers that arrive and leave, as far as the time passed to Advance
 * allows. Callbacks tell the caller of each change, and the result says when the next is due. One
 * at a time, m_current holds the controller present and its departure sets the next arrival;
 * together, all arrive in one call and m_current stays empty.
 */
#include "sim/sim_series.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qx17 {

// The arrival time reads the member m_script, not the moved-from parameter, so m_script must be
// declared before m_nextArrival.
CSimSeries::CSimSeries(FaultScript script, std::vector<std::uint8_t> flash, Clock::time_point start)
    : m_script(std::move(script)), m_flash(std::move(flash)),
      m_nextArrival(start + std::chrono::milliseconds(m_script.arriveMs))
{
}

std::optional<CSimSeries::Clock::time_point> CSimSeries::Advance(Clock::time_point now, const Left& left,
                                                                 const Arrived& arrived)
{
    for (;;) {
        if (m_current) {
            if (const auto leftAt = m_current->LeftAt()) {
                // Gone for good; the next one comes `next` after it left.
                left(m_current);
                m_current.reset();
                // Counted from the departure, not from now: left at 5.0 s with nextMs 200, the
                // next is due at 5.2 s, and a call at 5.5 s brings it at once.
                m_nextArrival = *leftAt + std::chrono::milliseconds(m_script.nextMs);
                continue;
            }
            return m_current->DueToLeave();
        }
        if (m_arrived >= m_script.units)
            return std::nullopt;
        if (now < m_nextArrival)
            return m_nextArrival;
        // Together, the whole series arrives now, each in a socket of its
        // own, and none follows it: the platform sees each leave on its own.
        do {
            ++m_arrived;
            FaultScript own = m_script.ForUnit(m_arrived);
            // A unit that wants the current image gets the series' flash when none is embedded.
            auto device = std::make_shared<CSimDevice>(
                m_script.variant,
                CSimController(own.current ? ShippedFlash(m_script.variant).value_or(m_flash) : m_flash,
                               kSimDefaultBlockCount),
                std::move(own));
            if (m_script.leaves)
                device->SetLeaveAfterIdle(std::chrono::milliseconds(m_script.leaveMs));
            device->SetTransferTime(std::chrono::milliseconds(m_script.transferMs));
            SimInterface interface;
            interface.attributes = {kSimVendorId, kSimProductId[m_script.variant]};
            interface.controller = device;
            interface.portPath = m_script.together ? "sim-" + std::to_string(m_arrived) : "sim-1";
            interface.serialNumber = m_script.SerialNumber(m_arrived);
            arrived(std::move(interface));
            if (!m_script.together)
                m_current = std::move(device);
        } while (m_script.together && m_arrived < m_script.units);
        // One at a time, another pass returns the newcomer's own departure time.
        if (m_script.together)
            return std::nullopt;
    }
}

} // namespace qx17
