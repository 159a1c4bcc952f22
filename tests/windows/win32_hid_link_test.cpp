// The Windows link on real Win32 objects: the overlapped transfers on a
// message-mode named pipe that plays the device, and the search through the
// system's own SetupAPI and hid.dll (under Wine, its virtual HID devices).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "hid/system_platform.h"
#include "hid/windows/win32_hid_platform.h"
#include "resources/resource_store.h"

namespace qx17 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A named pipe whose server end plays the device; the connection gets the
// client end, opened for overlapped I/O as a device path is.
class Win32LinkTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        const std::wstring name = L"\\\\.\\pipe\\qx17-link-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-"
            + std::to_wstring(++serial);
        m_device.Reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                          nullptr));
        ASSERT_TRUE(m_device.IsValid()) << ::GetLastError();
        CUniqueHandle client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OVERLAPPED, nullptr));
        ASSERT_TRUE(client.IsValid()) << ::GetLastError();
        DWORD mode = PIPE_READMODE_MESSAGE;
        ASSERT_TRUE(::SetNamedPipeHandleState(client.Get(), &mode, nullptr, nullptr)) << ::GetLastError();
        m_connection = MakeWin32HidConnection(std::move(client));
        ASSERT_NE(m_connection, nullptr);
    }

    // One message from the device, written and waited for.
    void DeviceSends(const std::vector<std::uint8_t>& bytes)
    {
        CUniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        DWORD written = 0;
        if (!::WriteFile(m_device.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped)) {
            ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        ASSERT_TRUE(::GetOverlappedResult(m_device.Get(), &overlapped, &written, TRUE)) << ::GetLastError();
        ASSERT_EQ(written, bytes.size());
    }

    // The next message that reached the device; empty when none comes within
    // 200 ms.
    std::vector<std::uint8_t> DeviceReceives()
    {
        std::vector<std::uint8_t> bytes(256);
        CUniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        DWORD got = 0;
        if (!::ReadFile(m_device.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, &overlapped)
            && ::GetLastError() != ERROR_IO_PENDING)
            return {};
        if (::WaitForSingleObject(event.Get(), 200) != WAIT_OBJECT_0) {
            ::CancelIoEx(m_device.Get(), &overlapped);
            ::GetOverlappedResult(m_device.Get(), &overlapped, &got, TRUE);
            return {};
        }
        ::GetOverlappedResult(m_device.Get(), &overlapped, &got, FALSE);
        bytes.resize(got);
        return bytes;
    }

    CUniqueHandle m_device;
    std::unique_ptr<IHidConnection> m_connection;
};

std::vector<std::uint8_t> Numbered(std::size_t length, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

TEST_F(Win32LinkTest, WritesAndReadsWhole33ByteReports)
{
    const std::vector<std::uint8_t> report = Numbered(kReportLength, 0);
    ASSERT_EQ(m_connection->Write(report, 1000), TransferEnd::Completed);
    EXPECT_EQ(DeviceReceives(), report);

    const std::vector<std::uint8_t> reply = Numbered(kReportLength, 0x40);
    DeviceSends(reply);
    HidReport buffer{};
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_TRUE(std::ranges::equal(buffer, reply));
}

// The exchanges rely on this: a read that gives up is over when it returns.
// A reply that comes later stays for the next read and never lands in the
// buffer that the caller has gone on using, and the record can be used again.
TEST_F(Win32LinkTest, ReadThatNeverCompletesTimesOutAfterItsTimeOutAndNothingLandsLater)
{
    HidReport buffer{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_connection->Read(buffer, 300), TransferEnd::TimedOut);
    const milliseconds waited = Since(start);
    EXPECT_GE(waited, milliseconds(300));
    EXPECT_LT(waited, milliseconds(3000));

    const std::vector<std::uint8_t> late = Numbered(kReportLength, 0x80);
    DeviceSends(late);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; }));

    HidReport next{};
    ASSERT_EQ(m_connection->Read(next, 1000), TransferEnd::Completed);
    EXPECT_TRUE(std::ranges::equal(next, late));
}

TEST_F(Win32LinkTest, ReadsAfterTimeOutsReuseTheirRecord)
{
    HidReport buffer{};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_connection->Read(buffer, 50), TransferEnd::TimedOut);
    const std::vector<std::uint8_t> reply = Numbered(kReportLength, 7);
    DeviceSends(reply);
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_TRUE(std::ranges::equal(buffer, reply));
}

TEST_F(Win32LinkTest, DeviceThatGoesAwayIsADisconnectNotATimeOut)
{
    m_device.Reset();
    HidReport buffer{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_connection->Read(buffer, 2000), TransferEnd::Disconnected);
    EXPECT_EQ(m_connection->Write(buffer, 2000), TransferEnd::Disconnected);
    EXPECT_LT(Since(start), milliseconds(1500));
}

// A pipe is no HID device: hid.dll refuses its attributes and capabilities,
// and flushing its (absent) input queue does no harm.
TEST_F(Win32LinkTest, HidQueriesFailOnAHandleThatIsNoHidDevice)
{
    HidAttributes attributes;
    HidCaps caps;
    EXPECT_FALSE(m_connection->GetAttributes(attributes));
    EXPECT_FALSE(m_connection->GetCaps(caps));
    m_connection->DiscardInput();
    const std::vector<std::uint8_t> reply = Numbered(kReportLength, 1);
    DeviceSends(reply);
    HidReport buffer{};
    EXPECT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
}

struct FoundInterface {
    HidInterfaceInfo listed;
    bool opened = false;
    HidAttributes attributes;
    bool hasCaps = false;
    HidCaps caps;
};

// Every interface of the system's enumeration, each opened as CHIDDevice
// opens it.
std::vector<FoundInterface> ListSystemInterfaces(IHidPlatform& platform)
{
    std::vector<FoundInterface> found;
    std::string error;
    const std::optional<CHidEnumeration> present = platform.Enumerate(error);
    if (!present) {
        ADD_FAILURE() << "no listing: " << error;
        return found;
    }
    EXPECT_EQ(present->Searched().size(), present->Interfaces().size()) << "a device path could not be read";
    for (const HidInterfaceInfo& interface : present->Interfaces()) {
        FoundInterface entry;
        entry.listed = interface;
        OpenError openError = OpenError::None;
        if (const std::unique_ptr<IHidConnection> connection = platform.Open(interface.path, openError)) {
            entry.opened = connection->GetAttributes(entry.attributes);
            entry.hasCaps = connection->GetCaps(entry.caps);
        }
        found.push_back(entry);
    }
    return found;
}

// The system's own HID devices (Wine has virtual ones of another maker): the
// search goes through every step, finds a device by its IDs, and does not
// take any of them for the controller.
TEST(Win32HidSearch, SystemInterfacesAreListedOpenedAndMatchedByTheirIds)
{
    const std::shared_ptr<IHidPlatform> platform = MakeSystemHidPlatform();
    const std::vector<FoundInterface> found = ListSystemInterfaces(*platform);
    ASSERT_FALSE(found.empty()) << "the system lists no HID interface; the search can't be shown";

    const FoundInterface* readable = nullptr;
    for (const FoundInterface& entry : found) {
        EXPECT_EQ(entry.listed.path.rfind("\\\\?\\", 0), 0U) << entry.listed.path;
        if (entry.opened && entry.hasCaps && readable == nullptr)
            readable = &entry;
    }
    ASSERT_NE(readable, nullptr) << "no interface could be opened and read";
    std::printf("%zu HID interfaces; found by its IDs %04x:%04x: %s\n", found.size(), readable->attributes.vendorId,
                readable->attributes.productId, readable->listed.path.c_str());
    EXPECT_GT(readable->caps.inputReportByteLength, 0);

    CHIDDevice link(platform);
    ASSERT_TRUE(link.Open(readable->attributes.vendorId, readable->attributes.productId, 1234));
    EXPECT_TRUE(link.IsOpen());
    EXPECT_EQ(link.InputReportLength(), readable->caps.inputReportByteLength);
    EXPECT_EQ(link.OutputReportLength(), readable->caps.outputReportByteLength);

    // The controller's IDs from the shipped descriptors match none of them:
    // Open searches everything, returns false and leaves the link closed with
    // the new time-out.
    CDescriptorTable table;
    for (DeviceVariant variant = 0; variant < kVariantCount; ++variant) {
        ASSERT_TRUE(LoadDescriptor(CResourceStore::Embedded(), variant, table, [](const std::wstring&) {}));
        const auto index = static_cast<std::size_t>(variant);
        for (const FoundInterface& entry : found)
            ASSERT_FALSE(entry.attributes.vendorId == table.m_nVid[index]
                         && entry.attributes.productId == table.m_nPid[index]);
        EXPECT_FALSE(link.Open(table.m_nVid[index], table.m_nPid[index], 777));
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(link.Timeout(), 777U);
    }
}

// The listing that --list, --device and --wait read is the search's own
// walk: each interface comes with the IDs the link reads from it once open,
// though the walk opens none for reading or writing.
TEST(Win32HidListing, EachInterfaceComesWithTheIdsItHasWhenOpen)
{
    const std::shared_ptr<IHidPlatform> platform = MakeSystemHidPlatform();
    for (const FoundInterface& entry : ListSystemInterfaces(*platform)) {
        const HidInterfaceInfo& interface = entry.listed;
        if (entry.opened) {
            ASSERT_TRUE(interface.attributes.has_value()) << interface.path;
            EXPECT_EQ(interface.attributes->vendorId, entry.attributes.vendorId) << interface.path;
            EXPECT_EQ(interface.attributes->productId, entry.attributes.productId) << interface.path;
        }
        const HidAttributes ids = interface.attributes.value_or(HidAttributes{});
        std::printf("%04x:%04x %s port '%s' serial '%s'\n", ids.vendorId, ids.productId, interface.path.c_str(),
                    interface.portPath.c_str(), interface.serialNumber.c_str());
    }
    EXPECT_TRUE(platform->NamesIgnoreCase());
}

// The bus watch on the system's device notifications: nothing arrives here,
// so a wait runs out; Cancel from another thread ends a wait without a time
// limit, and one made before a wait ends that wait at once; two watches live
// side by side and each goes cleanly.
TEST(Win32HidListing, TheBusWatchTimesOutAndIsCancelledFromAnotherThread)
{
    const std::shared_ptr<IHidPlatform> platform = MakeSystemHidPlatform();
    std::string error;
    const std::unique_ptr<IHidBusWatch> watch = platform->WatchBus(error);
    ASSERT_NE(watch, nullptr) << error;
    const std::unique_ptr<IHidBusWatch> second = platform->WatchBus(error);
    ASSERT_NE(second, nullptr) << error;

    EXPECT_EQ(watch->Wait(milliseconds(100)), BusWait::TimedOut);

    std::thread canceller([&watch] {
        std::this_thread::sleep_for(milliseconds(100));
        watch->Cancel();
    });
    EXPECT_EQ(watch->Wait(std::nullopt), BusWait::Cancelled);
    canceller.join();

    second->Cancel();
    EXPECT_EQ(second->Wait(std::nullopt), BusWait::Cancelled);
    EXPECT_EQ(second->Wait(milliseconds(10)), BusWait::TimedOut);
}

} // namespace
} // namespace qx17
