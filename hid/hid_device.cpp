#include "hid/hid_device.h"

#include <algorithm>
#include <utility>

namespace qx17 {

namespace {

// The descriptors give the IDs as 32-bit numbers and the platform as 16-bit
// ones; they are compared as numbers, so an ID above 0xFFFF never matches.
bool SameIds(const HidAttributes& attributes, std::uint32_t vendorId, std::uint32_t productId)
{
    return std::uint32_t{attributes.vendorId} == vendorId
        && std::uint32_t{attributes.productId} == productId;
}

} // namespace

CHIDDevice::CHIDDevice(std::shared_ptr<IHidPlatform> platform)
    : m_platform(std::move(platform))
{
}

CHIDDevice::~CHIDDevice() = default;

bool CHIDDevice::Open(std::uint32_t vendorId, std::uint32_t productId, std::uint32_t timeoutMs)
{
    // The time-out is taken before anything can fail, so that it holds even
    // when no device is found.
    m_dwTimeout = timeoutMs;
    m_strAccessDeniedPath.clear();
    m_strPath.clear();
    m_strPortPath.clear();
    m_strSerialNumber.clear();
    // A failed search must leave the link closed, never on the old device.
    Close();

    if (!m_platform)
        return false;
    // A platform that can't list finds nothing; why is for a listing to say.
    std::string reason;
    const std::optional<CHidEnumeration> present = m_platform->Enumerate(reason);
    if (!present)
        return false;

    for (const HidInterfaceInfo& interface : present->Searched()) {
        const std::string& path = interface.path;
        OpenError error = OpenError::None;
        std::unique_ptr<IHidConnection> connection = m_platform->Open(path, error);
        if (!connection) {
            // Devices the system keeps for itself (keyboards, mice) are refused
            // all the time and are of no interest; a refused controller is, as
            // it tells the user that only the access rights are missing.
            if (error == OpenError::AccessDenied && m_strAccessDeniedPath.empty()) {
                if (interface.attributes && SameIds(*interface.attributes, vendorId, productId))
                    m_strAccessDeniedPath = path;
            }
            continue;
        }

        // A connection that does not match is closed as it leaves the loop.
        HidAttributes attributes;
        if (!connection->GetAttributes(attributes))
            continue;
        if (std::uint32_t{attributes.vendorId} != vendorId)
            continue;
        if (std::uint32_t{attributes.productId} != productId)
            continue;
        HidCaps caps;
        if (!connection->GetCaps(caps))
            continue;

        m_nInputReportLength = caps.inputReportByteLength;
        m_nOutputReportLength = caps.outputReportByteLength;
        m_hDevice = std::move(connection);
        m_strPath = path;
        m_strPortPath = interface.portPath;
        m_strSerialNumber = interface.serialNumber;
        return true;
    }
    return false;
}

TransferEnd CHIDDevice::WriteReport(const HidReport& report)
{
    if (!m_hDevice)
        return TransferEnd::LinkClosed;
    // Replies carry no sequence number. One that arrived after its read had
    // given up would be taken for the answer to this report, and an acceptance
    // of an earlier report could hide the refusal of this one.
    m_hDevice->DiscardInput();
    return m_hDevice->Write(report, m_dwTimeout);
}

TransferEnd CHIDDevice::ReadReport(HidReport& report)
{
    std::ranges::fill(report, std::uint8_t{0});
    if (!m_hDevice)
        return TransferEnd::LinkClosed;
    return m_hDevice->Read(report, m_dwTimeout);
}

HidAccessAdvice CHIDDevice::AccessAdvice() const
{
    return m_platform ? m_platform->AccessAdvice() : HidAccessAdvice{};
}

// The report lengths keep the values of the last device found; they are
// information about that device and the exchange does not use them.
void CHIDDevice::Close()
{
    m_hDevice.reset();
}

} // namespace qx17
