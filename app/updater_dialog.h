// CQX17UpdaterDlg: the updater's state and handlers. It owns the device link,
// both images and both descriptors, and reaches the screen only through its
// window port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window_port.h"
#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "image/bin_buffer.h"
#include "resources/resource_store.h"

namespace qx17 {

// Waits that tests may shorten; the programs use the defaults.
struct DialogTimings {
    std::uint32_t completionPauseMs = 3000;
    // When set, replaces every variant's descriptor time-out in Open.
    std::uint32_t linkTimeoutOverrideMs = 0;
};

class CQX17UpdaterDlg : protected CDescriptorTable {
public:
    CQX17UpdaterDlg(IWindowPort& window, std::shared_ptr<IHidPlatform> platform,
                    const CResourceStore& resources = CResourceStore::Embedded(), DialogTimings timings = {});
    virtual ~CQX17UpdaterDlg(); // waits for a running worker
    CQX17UpdaterDlg(const CQX17UpdaterDlg&) = delete;
    CQX17UpdaterDlg& operator=(const CQX17UpdaterDlg&) = delete;

    // Start-up with the program's arguments (argv[0] first). Returns false when a
    // load failed; the window opens all the same.
    bool OnInitDialog(const std::vector<std::string>& args);
    void OnOK();
    void OnCancel();
    void OnTimer(int timerId);
    void OnBnClickedConnect();
    void OnBnClickedUpdate();

    void AddLog(const std::wstring& text);

    bool IsUpdating() const { return m_bUpdating.load(); }
    // Blocks until a running worker has returned.
    void WaitForWorker();

    // Read-only views for front ends and tests.
    DeviceVariant ConnectedVariant() const { return m_nVariant; }
    bool BinVerified() const { return m_bBinVerified; }
    bool DebugSwitch() const { return m_bDebug; }
    const CDescriptorTable& Descriptors() const { return *this; }
    const CBinBuffer& Image(DeviceVariant variant) const { return m_binBuffer.at(static_cast<std::size_t>(variant)); }
    const CHIDDevice& Link() const { return m_hidDevice; }

private:
    bool LoadConfig(DeviceVariant variant);
    bool LoadBin(DeviceVariant variant);
    bool VerifyBin(DeviceVariant variant);
    void ShowMessageBox(const std::wstring& text);
    static unsigned UpdateThreadProc(CQX17UpdaterDlg* dialog);
    void RunUpdate();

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
};

} // namespace qx17
