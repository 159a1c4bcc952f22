// One simulated controller on the bus: its boot loader and fault script, when
// it leaves (a fault, an unplug, or idle once an update is over) and how long
// each transfer spends on the bus. The connections to it (sim_connection.cpp)
// share its lock, its reply wait and its readers' queues.
//
// Everything here may be used from the updater's worker thread while a test
// thread looks at the controller's flash and counters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/fault_script.h"
#include "sim/precise_wait.h"
#include "sim/sim_controller.h"

namespace qx17 {

// Connections that are open to a controller share it with the platform, so it
// outlives whichever lets go of it last.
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

} // namespace qx17
