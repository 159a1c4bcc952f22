// The Windows backend on real Win32 objects: the port's contract
// (tests/hid/hid_port_contract.h) with the system's own SetupAPI and hid.dll
// for the walk and the search (under Wine, its virtual HID devices) and a
// message-mode named pipe for the transfers, the simulated boot loader
// playing the device at its server end; and what only Windows has.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "hid/system_platform.h"
#include "hid/windows/win32_hid_platform.h"
#include "protocol/boot_report.h"
#include "tests/hid/hid_port_contract.h"
#include "tests/hid/played_boot_loader.h"

namespace qx17 {
namespace {

using std::chrono::milliseconds;

// A message-mode named pipe: the server end plays the device, the client end
// is opened for overlapped I/O as a device path is, and reads whole messages
// as a HID device's handle reads whole reports.
struct PipeEnds {
    CUniqueHandle server;
    CUniqueHandle client;
};

PipeEnds MakePipe()
{
    static int serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\qx17-link-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-"
        + std::to_wstring(++serial);
    PipeEnds ends;
    ends.server.Reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                         nullptr));
    if (!ends.server.IsValid()) {
        ADD_FAILURE() << "CreateNamedPipeW: error " << ::GetLastError();
        return ends;
    }
    ends.client.Reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!ends.client.IsValid() || !::SetNamedPipeHandleState(ends.client.Get(), &mode, nullptr, nullptr)) {
        ADD_FAILURE() << "the pipe's client end: error " << ::GetLastError();
        ends.client.Reset();
    }
    return ends;
}

// The device's end of the pipe. Windows hands a HID report over with its ID
// byte first, so the reply goes whole.
class CPipeFarEnd final : public IFarEnd {
public:
    explicit CPipeFarEnd(CUniqueHandle server)
        : m_server(std::move(server))
        , m_received(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , m_sent(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , m_wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    std::optional<std::vector<std::uint8_t>> Receive() override
    {
        std::vector<std::uint8_t> report(256);
        ::ResetEvent(m_received.Get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_received.Get();
        DWORD got = 0;
        if (!::ReadFile(m_server.Get(), report.data(), static_cast<DWORD>(report.size()), &got, &overlapped)
            && ::GetLastError() != ERROR_IO_PENDING)
            return std::nullopt; // the client end was closed
        const HANDLE handles[2] = {m_received.Get(), m_wake.Get()};
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIoEx(m_server.Get(), &overlapped);
            ::GetOverlappedResult(m_server.Get(), &overlapped, &got, TRUE);
            return std::nullopt;
        }
        if (!::GetOverlappedResult(m_server.Get(), &overlapped, &got, FALSE))
            return std::nullopt;
        report.resize(got);
        return report;
    }

    void Send(std::span<const std::uint8_t> reply) override
    {
        ::ResetEvent(m_sent.Get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_sent.Get();
        DWORD written = 0;
        if (::WriteFile(m_server.Get(), reply.data(), static_cast<DWORD>(reply.size()), &written, &overlapped)
            || ::GetLastError() == ERROR_IO_PENDING)
            ::GetOverlappedResult(m_server.Get(), &overlapped, &written, TRUE);
    }

    void Wake() override { ::SetEvent(m_wake.Get()); }
    void Close() override { m_server.Reset(); }

private:
    CUniqueHandle m_server;
    CUniqueHandle m_received; // manual-reset, as overlapped records want them
    CUniqueHandle m_sent;
    CUniqueHandle m_wake; // manual-reset: once woken, every later Receive ends at once
};

class CWin32Rig final : public IHidPortRig {
public:
    explicit CWin32Rig(const std::string& script)
    {
        const FaultScriptParse parsed = ParseFaultScript(script);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        m_script = parsed.script;
    }

    // Wine's own HID devices: nothing of the rig's is planted among them.
    std::shared_ptr<IHidPlatform> Platform() override { return MakeSystemHidPlatform(); }
    std::vector<HidInterfaceInfo> Planted() override { return {}; }

    std::unique_ptr<IHidConnection> OpenPlayed() override
    {
        PipeEnds ends = MakePipe();
        if (!ends.client.IsValid())
            return nullptr;
        const std::lock_guard lock(m_mutex);
        m_played.push_back(
            std::make_unique<CPlayedBootLoader>(std::make_unique<CPipeFarEnd>(std::move(ends.server)), m_script));
        return MakeWin32HidConnection(std::move(ends.client));
    }

    void Unplug() override
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& played : m_played)
            played->Unplug();
    }

    std::string CannotShow(RigPart part) const override
    {
        switch (part) {
        case RigPart::OpenedIds:
            return "hid.dll can't be asked about a named pipe";
        case RigPart::Discard:
            return "a named pipe has no HID input queue for HidD_FlushQueue to empty";
        case RigPart::Listing:
            break;
        }
        return {};
    }

private:
    FaultScript m_script;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CPlayedBootLoader>> m_played;
};

INSTANTIATE_TEST_SUITE_P(Win32, HidPortContract,
                         testing::Values(HidPortBackend{
                             "win32", [](const std::string& script) { return std::make_unique<CWin32Rig>(script); }}),
                         BackendName);

// A pipe is no HID device: hid.dll refuses its attributes and capabilities,
// and flushing its (absent) input queue does no harm.
TEST(Win32Link, HidQueriesFailOnAHandleThatIsNoHidDevice)
{
    PipeEnds ends = MakePipe();
    ASSERT_TRUE(ends.client.IsValid());
    CPlayedBootLoader device(std::make_unique<CPipeFarEnd>(std::move(ends.server)), FaultScript{});
    const std::unique_ptr<IHidConnection> connection = MakeWin32HidConnection(std::move(ends.client));
    ASSERT_NE(connection, nullptr);
    HidAttributes attributes;
    HidCaps caps;
    EXPECT_FALSE(connection->GetAttributes(attributes));
    EXPECT_FALSE(connection->GetCaps(caps));
    connection->DiscardInput();
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), 1000), TransferEnd::Completed);
    HidReport reply{};
    EXPECT_EQ(connection->Read(reply, 1000), TransferEnd::Completed);
    EXPECT_EQ(ClassifyReply(BootCommand::Start, reply), ReplyStatus::Accepted);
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
