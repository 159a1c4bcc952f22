// CHIDDevice: the updater's one link to the controller. Finds it by vendor and
// product ID and exchanges fixed-length reports with a time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hid/hid_platform.h"
#include "protocol/report_frame.h" // kReportLength, HidReport

namespace qx17 {

inline constexpr std::uint32_t kInitialTimeoutMs = 5000;

// Whether the wait for a transfer ended before its time-out: a disconnect and
// an immediate failure end it as a completion does (a read then leaves zeros,
// which make no reply). On a closed link no transfer can start and so none can
// end; it counts as a wait that timed out, without the wait.
constexpr bool WaitEnded(TransferEnd end)
{
    return end != TransferEnd::TimedOut && end != TransferEnd::LinkClosed;
}

class CHIDDevice {
public:
    explicit CHIDDevice(std::shared_ptr<IHidPlatform> platform);
    virtual ~CHIDDevice();
    CHIDDevice(const CHIDDevice&) = delete;
    CHIDDevice& operator=(const CHIDDevice&) = delete;

    // Sets the time-out, closes an open device, then opens the first present
    // interface whose IDs match. Returns true when one is now open.
    bool Open(std::uint32_t vendorId, std::uint32_t productId, std::uint32_t timeoutMs);
    // Write one report, or read one into `report` (cleared first, so bytes
    // that never arrive read as zeros), waiting at most Timeout(); each says
    // how the transfer ended.
    TransferEnd WriteReport(const HidReport& report);
    TransferEnd ReadReport(HidReport& report);

    bool IsOpen() const { return m_hDevice != nullptr; }
    void Close();
    std::uint32_t Timeout() const { return m_dwTimeout; }
    std::uint16_t InputReportLength() const { return m_nInputReportLength; }
    std::uint16_t OutputReportLength() const { return m_nOutputReportLength; }
    // The path of a matching interface that the last Open could not open for
    // lack of access rights; empty when there was none.
    const std::string& AccessDeniedPath() const { return m_strAccessDeniedPath; }
    // What the platform advises for a controller it refused to open.
    HidAccessAdvice AccessAdvice() const;
    // The path (on Linux the device node) of the interface the last Open
    // opened; empty when it found none.
    const std::string& Path() const { return m_strPath; }
    // Where the platform's listing knows them, the USB port path and the
    // serial number of that interface; empty otherwise.
    const std::string& PortPath() const { return m_strPortPath; }
    const std::string& SerialNumber() const { return m_strSerialNumber; }

private:
    std::shared_ptr<IHidPlatform> m_platform;
    std::unique_ptr<IHidConnection> m_hDevice;
    std::uint16_t m_nInputReportLength = 0;
    std::uint16_t m_nOutputReportLength = 0;
    std::uint32_t m_dwTimeout = kInitialTimeoutMs;
    std::string m_strAccessDeniedPath;
    std::string m_strPath;
    std::string m_strPortPath;
    std::string m_strSerialNumber;
};

} // namespace qx17
