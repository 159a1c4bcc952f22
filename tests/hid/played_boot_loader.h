// The simulated controller's boot loader (sim/sim_controller.h) played at the
// far end of a transport that stands in for a device node: a socket pair for
// hidraw, a named pipe for Windows. The backend's own connection sits on the
// near end and cannot tell it from a controller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sim/fault_script.h"
#include "sim/sim_controller.h"

namespace qx17 {

// The far end of the transport, as the device sees it.
class IFarEnd {
public:
    virtual ~IFarEnd() = default;
    // Waits for the next report that the backend wrote, report ID first.
    // Nullopt once Wake() was called or the near end was closed.
    virtual std::optional<std::vector<std::uint8_t>> Receive() = 0;
    // Sends one input report: `reply` is report ID first, as the boot loader
    // makes it; a transport that carries reports without their ID drops it.
    virtual void Send(std::span<const std::uint8_t> reply) = 0;
    // Ends a Receive in progress, or the next one. Safe from any thread.
    virtual void Wake() = 0;
    // The device leaves: the near end sees it gone from now on.
    virtual void Close() = 0;
};

// The flash of a controller one release behind the shipped image: version
// 01 25, the rest a pattern (the boot loader does not check it).
std::vector<std::uint8_t> PlayedFlash();

// Plays a boot loader behind `farEnd` on a thread of its own, driven by
// `script`: each report is answered after the script's delay, or not at all
// (silent), or the device leaves (vanish). A transport holds reports back
// only by not being read, so a stalled report makes the device take no more:
// the writes behind it pile up until the transport is full and then wait.
class CPlayedBootLoader {
public:
    CPlayedBootLoader(std::unique_ptr<IFarEnd> farEnd, FaultScript script);
    // Stops the device; the far end closes with it.
    ~CPlayedBootLoader();
    CPlayedBootLoader(const CPlayedBootLoader&) = delete;
    CPlayedBootLoader& operator=(const CPlayedBootLoader&) = delete;

    // The controller leaves the bus, as if unplugged; returns once the near
    // end can see that it has.
    void Unplug();

private:
    void Run();
    // Waits `delay`; false when the device was told to stop meanwhile.
    bool Wait(std::chrono::milliseconds delay);
    bool Stopping();

    std::unique_ptr<IFarEnd> m_farEnd;
    CScriptedController m_controller;
    std::mutex m_mutex;
    std::condition_variable m_cvStop;
    bool m_bStop = false; // guarded by m_mutex
    std::thread m_thread; // last: it starts once everything it uses exists
};

} // namespace qx17
