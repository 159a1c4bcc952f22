// CQX17UpdaterDlg: the updater's state and handlers. It owns the device link,
// both images and both descriptors, and reaches the screen only through its
// window port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window_port.h"
#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "image/bin_buffer.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"

namespace qx17 {

// Waits that tests may shorten; the programs use the defaults.
struct DialogTimings {
    std::uint32_t completionPauseMs = 3000;
    // When set, replaces every variant's descriptor time-out in Open.
    std::uint32_t linkTimeoutOverrideMs = 0;
};

// The log texts of one kind of exchange with the controller (defined with
// the handlers).
struct ExchangeTexts;

// How the last press of "Connect" ended.
enum class ConnectOutcome { None, NoDevice, NotInUpgradeMode, Connected };
// How the last press of "Update" ended.
enum class UpdateOutcome { None, Running, Completed, Failed, NotStarted };

// The exchanges with the controller, for counting their failed attempts.
enum class ExchangePhase { Start, Erase, Data, Version, End };
inline constexpr std::size_t kExchangePhaseCount = 5;
using FailedAttemptCounts = std::array<std::uint32_t, kExchangePhaseCount>;

class CQX17UpdaterDlg : protected CDescriptorTable {
public:
    // `window`, `resources` and the dialog are used by the update worker too: the
    // window must carry out calls from other threads on its own thread.
    CQX17UpdaterDlg(IWindowPort& window, std::shared_ptr<IHidPlatform> platform,
                    const CResourceStore& resources = CResourceStore::Embedded(), DialogTimings timings = {});
    // Waits for a worker that is still finishing, then closes the link. A
    // window that destroys the dialog on its own thread must first run its
    // loop until WorkerRunning() is false (or drop the worker's calls from
    // then on): the worker cannot return while it waits for the window.
    virtual ~CQX17UpdaterDlg();
    CQX17UpdaterDlg(const CQX17UpdaterDlg&) = delete;
    CQX17UpdaterDlg& operator=(const CQX17UpdaterDlg&) = delete;

    // Marks the link as the simulated controller: the log says so and the title
    // ends in " (simulated)". Call before OnInitDialog.
    void SetSimulatedController(bool simulated) { m_bSimulated = simulated; }

    // Start-up with the program's arguments (argv[0] first). Returns false when a
    // load failed; the window opens all the same.
    bool OnInitDialog(const std::vector<std::string>& args);
    // Both end the dialog through the window, except while an update runs.
    void OnOK();
    void OnCancel();
    void OnTimer(int timerId);
    void OnBnClickedConnect();
    // Starts the update worker. Does nothing while the previous worker has not
    // returned yet (its closing box is still open). When no thread can be
    // started, logs why and leaves the buttons as they were.
    void OnBnClickedUpdate();

    void AddLog(const std::wstring& text);

    bool IsUpdating() const { return m_bUpdating.load(); }
    // True from the start of a worker until it has made its last call to the
    // window and returned; it stays true after IsUpdating() has turned false
    // while the worker shows its closing message box.
    bool WorkerRunning() const { return m_bWorkerRunning.load(); }
    // Blocks until a running worker has returned. On the window's thread call it
    // only once WorkerRunning() is false, or the worker's next call to the
    // window can never be carried out.
    void WaitForWorker();

    // Read-only views for front ends and tests.
    DeviceVariant ConnectedVariant() const { return m_nVariant; }
    bool BinVerified() const { return m_bBinVerified; }
    bool DebugSwitch() const { return m_bDebug; }
    bool SimulatedController() const { return m_bSimulated; }
    ConnectOutcome LastConnectOutcome() const { return m_connectOutcome; }
    UpdateOutcome LastUpdateOutcome() const { return m_updateOutcome.load(); }
    const CDescriptorTable& Descriptors() const { return *this; }
    const CBinBuffer& Image(DeviceVariant variant) const { return m_binBuffer.at(static_cast<std::size_t>(variant)); }
    const CHIDDevice& Link() const { return m_hidDevice; }
    // The version the controller reported to the last successful "Connect".
    const std::wstring& ConnectedVersionText() const { return m_strConnectedVersion; }
    // The version read back by the last update that completed; empty before.
    // Read it only when WorkerRunning() is false.
    const std::wstring& UpdatedVersionText() const { return m_strUpdatedVersion; }
    // Failed attempts of each exchange: the start code's in the last
    // "Connect", the others in the last update. Read them only when
    // WorkerRunning() is false.
    const FailedAttemptCounts& FailedAttempts() const { return m_failedAttempts; }

protected:
    // Starts the update worker running `body`. Tests replace it to see how a
    // failure to start a thread is handled; it throws std::system_error then.
    virtual std::thread StartWorkerThread(std::function<void()> body);

private:
    bool LoadConfig(DeviceVariant variant);
    bool LoadBin(DeviceVariant variant);
    bool VerifyBin(DeviceVariant variant);
    void ShowMessageBox(const std::wstring& text);
    std::uint32_t LinkTimeout(DeviceVariant variant) const;
    // Up to `attempts` write-and-read attempts of `report`; logs every failed
    // attempt. Returns true with the accepted reply in `reply`.
    bool RunExchange(const BootReport& report, BootCommand command, const ExchangeTexts& texts,
                     std::int32_t attempts, BootReport& reply, ExchangePhase phase);
    static unsigned UpdateThreadProc(CQX17UpdaterDlg* dialog);
    void RunUpdate();
    // The end of an update that gave up: the phase's final line and box.
    void FailUpdate(const std::wstring& message);

    IWindowPort& m_window;
    const CResourceStore& m_resources;
    DialogTimings m_timings;

    CHIDDevice m_hidDevice;
    DeviceVariant m_nVariant = 0;
    std::array<CBinBuffer, kVariantCount> m_binBuffer;
    std::atomic<bool> m_bUpdating{false};
    std::wstring m_strProductCode = L"QX17";
    std::thread m_hUpdateThread;
    std::atomic<std::uint32_t> m_dwStartTick{0};
    bool m_bDebug = false;
    bool m_bBinVerified = false;

    bool m_bSimulated = false;
    std::atomic<bool> m_bWorkerRunning{false};
    ConnectOutcome m_connectOutcome = ConnectOutcome::None;
    std::atomic<UpdateOutcome> m_updateOutcome{UpdateOutcome::None};
    std::wstring m_strConnectedVersion;
    std::wstring m_strUpdatedVersion;  // written by the worker
    FailedAttemptCounts m_failedAttempts{}; // the update's written by the worker
};

} // namespace qx17
