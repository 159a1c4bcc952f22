// CUpdateSession: one controller's update, with no window. It owns the link,
// both descriptors and both images, runs start-up, "Connect" and the update
// (on a worker of its own) with their exchanges, retries, time-outs and log
// texts, and reports everything to its observers (session_events.h).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/boot_loader.h"
#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "image/bin_buffer.h"
#include "resources/resource_store.h"
#include "session/loaded_images.h"
#include "session/session_events.h"

namespace qx17 {

// Waits that tests may shorten; the programs use the defaults.
struct SessionTimings {
    std::uint32_t completionPauseMs = 3000;
    // When set, replaces every variant's descriptor time-out in Connect.
    std::uint32_t linkTimeoutOverrideMs = 0;
};

class CUpdateSession : protected CDescriptorTable {
public:
    // Starts the worker's thread running its argument; throws std::system_error
    // when no thread can be started. The session starts it with its first
    // update and keeps it for its life, running one update after another.
    using WorkerStarter = std::function<std::thread(std::function<void()>)>;

    explicit CUpdateSession(std::shared_ptr<IHidPlatform> platform,
                            const CResourceStore& resources = CResourceStore::Embedded(), SessionTimings timings = {},
                            WorkerStarter starter = {});
    // Waits for a worker that is still running, ends its thread, then closes
    // the link.
    ~CUpdateSession();
    CUpdateSession(const CUpdateSession&) = delete;
    CUpdateSession& operator=(const CUpdateSession&) = delete;

    // Observers are added before start-up and live as long as the session;
    // each event reaches them in the order they were added.
    void Subscribe(ISessionObserver& observer);

    // Images loaded once for several sessions. Call before StartUp, which then
    // reads and checks these instead of loading a copy of its own; its log is
    // the same either way.
    void ShareImages(std::shared_ptr<const CLoadedImages> images) { m_sharedImages = std::move(images); }

    // Marks the link as the simulated controller: start-up logs it and the
    // title says so. Call before StartUp.
    void SetSimulatedController(bool simulated) { m_bSimulated = simulated; }
    // The line that says the link is the simulated controller.
    static const wchar_t* const kSimulatedLine;

    // Reads and checks both descriptors and both images; `debug` also logs
    // each image's version. A simulated link is logged first. Returns false
    // when a descriptor or an image could not be read (the session can then
    // find no controller to update).
    bool StartUp(bool debug);

    // Looks for the controller (variant 0's IDs first) and asks it to enter
    // upgrade mode. Runs on the caller's thread; the result also reaches the
    // observers.
    ConnectResult Connect();

    // Starts an update on the worker. Returns false, after logging why, when
    // no thread could be started; nothing was sent then. Call only when no
    // worker runs (WorkerRunning() is false).
    bool StartUpdate();

    // Blocks until a running worker has finished its update (its last event
    // sent). An observer that hands the worker's events to a thread must keep
    // that thread running meanwhile.
    void WaitForUpdate();

    // The update-running flag: set by StartUpdate, cleared when the outcome
    // is decided, and by a Connect whose start code's attempts were used up.
    bool IsUpdating() const { return m_bUpdating.load(); }
    // True from StartUpdate until the worker has returned from its update: it
    // stays true while the worker's closing box is open, and turns false just
    // before OnWorkerReturned.
    bool WorkerRunning() const { return m_bWorkerRunning.load(); }
    SessionActivity Activity() const;

    // The window's title: the product, the descriptors' version, and a mark
    // for the simulated controller.
    std::wstring Title() const;
    // `title` with the simulated controller's mark when the link is the
    // simulated controller; as it is otherwise. Before start-up has named
    // the window, this is what its template's title becomes.
    std::wstring MarkedTitle(std::wstring title) const;

    const ConnectResult& LastConnect() const { return m_lastConnect; }
    // The last update's result: its outcome is Running until it is decided,
    // and the result is whole from then on.
    UpdateResult LastUpdate() const;
    UpdateOutcome LastUpdateOutcome() const
    {
        const std::lock_guard lock(m_resultMutex);
        return m_lastUpdate.outcome;
    }

    DeviceVariant ConnectedVariant() const { return m_nVariant; }
    bool BinVerified() const { return m_bBinVerified; }
    bool DebugSwitch() const { return m_bDebug; }
    bool SimulatedController() const { return m_bSimulated; }
    const CDescriptorTable& Descriptors() const { return *this; }
    const CBinBuffer& Image(DeviceVariant variant) const
    {
        return m_sharedImages ? m_sharedImages->Image(variant) : m_binBuffer.at(static_cast<std::size_t>(variant));
    }
    const CHIDDevice& Link() const { return m_hidDevice; }

private:
    template <typename Event>
    void Notify(Event&& event);
    void Log(const std::wstring& line);
    void Box(const std::wstring& text);
    void Phase(SessionPhase phase);

    bool LoadConfig(DeviceVariant variant);
    bool LoadBin(DeviceVariant variant);
    bool VerifyBin(DeviceVariant variant);
    std::uint32_t LinkTimeout(DeviceVariant variant) const;
    // The boot loader of `variant` behind the link, logging to the observers.
    CBootLoader BootLoader(DeviceVariant variant);
    ConnectResult EndConnect(ConnectResult result);
    // The worker's thread: one update each time StartUpdate asks, until the
    // session ends.
    void ServeUpdates();
    void RunUpdate();
    // The end of an update, completed or given up: its outcome, final line and box.
    void EndUpdate(UpdateResult result, const std::wstring& boxText);

    const CResourceStore& m_resources;
    SessionTimings m_timings;
    WorkerStarter m_starter;
    std::vector<ISessionObserver*> m_observers;

    CHIDDevice m_hidDevice;
    DeviceVariant m_nVariant = 0;
    std::array<CBinBuffer, kVariantCount> m_binBuffer; // empty where the images are shared
    std::shared_ptr<const CLoadedImages> m_sharedImages;
    std::wstring m_strProductCode = L"QX17";
    bool m_bDebug = false;
    bool m_bBinVerified = false;
    bool m_bSimulated = false;

    // Started with the first update and kept: under Wine a thread's start
    // costs milliseconds, which every press of "Update" would pay again.
    std::thread m_worker;
    std::mutex m_workerMutex;
    std::condition_variable m_workerChanged;
    bool m_bUpdateAsked = false; // under m_workerMutex
    bool m_bEndWorker = false;   // under m_workerMutex
    // From StartUpdate until the worker's last event (OnWorkerReturned) has
    // been sent: what WaitForUpdate waits for. Under m_workerMutex.
    bool m_bWorkerBusy = false;
    std::atomic<bool> m_bUpdating{false};
    std::atomic<bool> m_bWorkerRunning{false};
    std::atomic<bool> m_bConnecting{false};
    ConnectResult m_lastConnect;
    mutable std::mutex m_resultMutex;
    UpdateResult m_lastUpdate; // guarded: the worker writes it
};

} // namespace qx17
