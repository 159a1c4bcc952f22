/*
 * Answers whether and when one simulated controller left the bus, and guards its changing state
 * with m_mutex. A departure is either recorded by MarkVanishedLocked or, for idling, worked out
 * from the clock whenever someone asks. Methods ending in Locked need the mutex held already,
 * since it is not recursive.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <utility>

namespace qx17 {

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
    // The answer is the deadline, not the moment of asking: last report at 10.0 s, 500 ms of
    // idling allowed, asked at 10.6 s, gives 10.5 s.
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
    // A repeated call keeps the time first recorded.
    if (!m_bVanished) {
        m_bVanished = true;
        m_vanishedAt = Clock::now();
    }
}

void CSimDevice::CallGoneHook()
{
    // The hook is copied under the lock and run after its release, because the platform's hook
    // takes the platform's mutex while the platform calls LeftAt with that mutex held. Calling it
    // under the device's lock could deadlock.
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

} // namespace qx17
