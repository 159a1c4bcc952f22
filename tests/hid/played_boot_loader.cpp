/*
 * Runs the device side of a transport on a worker thread: Run takes a report from the far end,
 * lets the scripted controller decide the outcome, waits out its delay and sends the reply. A stop
 * is requested through m_bStop, with m_cvStop ending a timed wait and Wake ending a blocked
 * Receive. Unplug does both and then joins, so the thread is over before the members are
 * destroyed.
 */
#include "tests/hid/played_boot_loader.h"

#include <chrono>
#include <span>
#include <utility>

namespace qx17 {

std::vector<std::uint8_t> PlayedFlash()
{
    std::vector<std::uint8_t> flash(kSimFlashSize, 0x3C);
    flash[kSimVersionOffset] = 0x01;
    flash[kSimVersionOffset + 1] = 0x25;
    return flash;
}

CPlayedBootLoader::CPlayedBootLoader(std::unique_ptr<IFarEnd> farEnd, FaultScript script)
    : m_farEnd(std::move(farEnd))
    , m_controller(CSimController(PlayedFlash()), std::move(script))
    , m_thread([this] { Run(); })
{
}

CPlayedBootLoader::~CPlayedBootLoader()
{
    Unplug();
}

void CPlayedBootLoader::Unplug()
{
    {
        const std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    m_farEnd->Wake();
    if (m_thread.joinable())
        m_thread.join();
}

bool CPlayedBootLoader::Stopping()
{
    const std::lock_guard lock(m_mutex);
    return m_bStop;
}

bool CPlayedBootLoader::Wait(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, so the negation gives true after the full delay and
    // false on a stop.
    return !m_cvStop.wait_for(lock, delay, [this] { return m_bStop; });
}

void CPlayedBootLoader::Run()
{
    while (!Stopping()) {
        const std::optional<std::vector<std::uint8_t>> report = m_farEnd->Receive();
        if (!report) {
            // Receive gives nullopt both after Wake and for a closed near end; the flag tells them
            // apart, and a stop still reaches Close below.
            if (Stopping())
                break;
            return; // the near end was closed: nobody is left to answer
        }
        const SimOutcome outcome = m_controller.Exchange(*report);
        if (outcome.vanish)
            break;
        if (outcome.stall) {
            // Read no more: what the backend writes from now on stays in the
            // transport until it is full.
            std::unique_lock lock(m_mutex);
            m_cvStop.wait(lock, [this] { return m_bStop; });
            break;
        }
        if (outcome.replyLength == 0)
            continue; // silent
        if (!Wait(std::chrono::milliseconds(outcome.delayMs)))
            break;
        m_farEnd->Send(std::span<const std::uint8_t>(outcome.reply).first(outcome.replyLength));
    }
    m_farEnd->Close();
}

} // namespace qx17
