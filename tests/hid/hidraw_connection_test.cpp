// What only the hidraw connection has, on a SOCK_SEQPACKET socket pair with
// the test playing the device on the far end (tests/hid/socket_pair_node.h):
// report IDs, reports cut to the buffer, writes that the driver holds past
// their time-out, the report descriptor. What every backend does (time-outs,
// disconnects, a late reply discarded) is the port's contract
// (hidraw_port_contract_test.cpp).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "hid/hid_device.h"
#include "hid/linux/hidraw_connection.h"
#include "hid/linux/hidraw_platform.h"
#include "hid/linux/unique_fd.h"
#include "tests/hid/socket_pair_node.h"

namespace qx17 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kDeviceReportLength = 32; // what the device sends without an ID byte

// Each test calls MakeConnection itself, so it can choose the report descriptor and IDs before
// anything is read. The test keeps one end of the pair in m_device and acts as the device there,
// while the connection under test owns the other end.
class HidrawConnectionTest : public testing::Test {
protected:
    // The node answers the ioctls with `reportDescriptor` and `ids`; without
    // them they fail.
    void MakeConnection(const std::vector<std::uint8_t>& reportDescriptor = kReportDescriptorWithoutIds,
                        std::optional<HidAttributes> ids = std::nullopt)
    {
        // SEQPACKET keeps message boundaries, so one send is one report and a read with too small
        // a buffer loses the remainder instead of leaving it for the next read. NONBLOCK applies
        // to both ends, so no read or write on the descriptors themselves can stall a test.
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        m_device.Reset(fds[1]);
        // fds[0] passes into the node and the node into the connection, so destroying the
        // connection is what closes the near end.
        m_connection = std::make_unique<CHidrawConnection>(
            std::make_unique<CSocketPairNode>(CUniqueFd(fds[0]), reportDescriptor, ids));
    }

    void DeviceSends(std::span<const std::uint8_t> bytes)
    {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would kill the test program. A failed ASSERT leaves only this helper, and the
        // calling test runs on.
        ASSERT_EQ(::send(m_device.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next report that reached the device, as many bytes as were written.
    std::vector<std::uint8_t> DeviceReceives()
    {
        // Much larger than a 33-byte report, so a write that is too long shows up in the size of
        // the result instead of being cut to fit.
        std::vector<std::uint8_t> bytes(256);
        // Does not wait: with nothing queued recv fails and the result is an empty vector, which
        // lets a test check that no further report was sent.
        const ssize_t got = ::recv(m_device.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return bytes;
    }

    // Declared before m_connection and therefore destroyed after it, so the far end is still open
    // while the connection shuts down.
    CUniqueFd m_device;
    std::unique_ptr<IHidConnection> m_connection;
};

HidReport CommandReport()
{
    // Byte 0 stays 0, the report ID of a device without numbered reports. The last byte, index 32,
    // is set to a nonzero value so that a report shifted or cut by one byte does not compare
    // equal.
    HidReport report{};
    report[1] = 0x55;
    report[2] = 0x4F;
    report[3] = 0xC4;
    report[32] = 0x7E;
    return report;
}

TEST_F(HidrawConnectionTest, ReportWithoutIdLandsAfterByteZero)
{
    MakeConnection();
    std::array<std::uint8_t, kDeviceReportLength> sent{};
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(0xA0 + i);
    DeviceSends(sent);

    HidReport buffer;
    buffer.fill(0xCC);
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin() + 1));
}

TEST_F(HidrawConnectionTest, ReportWithIdLandsAtByteZero)
{
    MakeConnection(kReportDescriptorWithIds);
    HidReport sent{};
    sent[0] = 0x05;
    sent[1] = 0x55;
    sent[32] = 0x99;
    DeviceSends(sent);

    HidReport buffer{};
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_EQ(buffer, sent);
}

TEST_F(HidrawConnectionTest, LongerReportIsCutAndShortOneLeavesTheRest)
{
    MakeConnection();
    std::vector<std::uint8_t> longReport(40, 0x11);
    DeviceSends(longReport);
    const std::array<std::uint8_t, 2> shortReport{0x55, 0x49};
    DeviceSends(shortReport);

    HidReport buffer{};
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_TRUE(std::all_of(buffer.begin() + 1, buffer.end(), [](std::uint8_t b) { return b == 0x11; }));

    // The rest of the long report was dropped with it, as hidraw drops it.
    buffer.fill(0);
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_EQ(buffer, (HidReport{0, 0x55, 0x49}));
}

TEST_F(HidrawConnectionTest, DiscardDropsEveryWaitingReportAndKeepsLaterOnes)
{
    MakeConnection();
    std::array<std::uint8_t, kDeviceReportLength> stale{};
    stale[0] = 0x11;
    DeviceSends(stale);
    DeviceSends(stale);
    m_connection->DiscardInput();
    HidReport buffer{};
    EXPECT_EQ(m_connection->Read(buffer, 50), TransferEnd::TimedOut);

    std::array<std::uint8_t, kDeviceReportLength> fresh{};
    fresh[0] = 0x22;
    DeviceSends(fresh);
    ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_EQ(buffer[1], 0x22);

    // With nothing waiting it returns at once; a vanished device is left for
    // the next transfer to report.
    m_connection->DiscardInput();
    m_device.Reset(-1);
    m_connection->DiscardInput();
    EXPECT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Disconnected);
}

TEST_F(HidrawConnectionTest, ZeroTimeoutStillDeliversAWaitingReport)
{
    MakeConnection();
    DeviceSends(std::array<std::uint8_t, kDeviceReportLength>{7});
    HidReport buffer{};
    EXPECT_EQ(m_connection->Read(buffer, 0), TransferEnd::Completed);
    EXPECT_EQ(buffer[1], 7);
    EXPECT_EQ(m_connection->Read(buffer, 0), TransferEnd::TimedOut);
}

// A node whose writes the driver keeps until the test lets them go, as usbhid
// keeps a write until its USB transfer has ended; the rest is the socket pair's.
class CHeldWriteNode final : public IHidrawNode {
public:
    // Shared by the test and whichever thread is inside the node's Write, so both fields are
    // touched only under the mutex. The gate opens once: nothing sets held back to true, and later
    // writes pass straight through.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        int started = 0; // writes that reached the driver

        int Started()
        {
            const std::lock_guard lock(mutex);
            return started;
        }
        bool Held()
        {
            const std::lock_guard lock(mutex);
            return held;
        }
        void Release()
        {
            {
                // Changing held under the mutex keeps a writer from missing the wake-up between
                // testing the condition and going to sleep. The lock is dropped before notifying,
                // so the woken writer does not run into it.
                const std::lock_guard lock(mutex);
                held = false;
            }
            changed.notify_all();
        }
    };

    CHeldWriteNode(std::unique_ptr<IHidrawNode> node, std::shared_ptr<Gate> gate)
        : m_node(std::move(node)), m_gate(std::move(gate))
    {
    }

    int Poll(short events, short& revents, int timeoutMs) override { return m_node->Poll(events, revents, timeoutMs); }
    ssize_t Read(std::span<std::uint8_t> buffer) override { return m_node->Read(buffer); }
    // Blocks its calling thread for as long as the gate is held, whatever time-out the connection
    // was given. The connection can therefore keep its time-outs only if this call does not run on
    // the thread that waits for them.
    ssize_t Write(std::span<const std::uint8_t> report) override
    {
        std::unique_lock lock(m_gate->mutex);
        // Counted before the wait, so Started() includes a write that is still held.
        ++m_gate->started;
        m_gate->changed.wait(lock, [this] { return !m_gate->held; });
        // The mutex is released before the real write, so the test can query the gate while that
        // write runs.
        lock.unlock();
        return m_node->Write(report);
    }
    int GetReportDescriptorSize(int& size) override { return m_node->GetReportDescriptorSize(size); }
    int GetReportDescriptor(hidraw_report_descriptor& descriptor) override
    {
        return m_node->GetReportDescriptor(descriptor);
    }
    int GetRawInfo(hidraw_devinfo& info) override { return m_node->GetRawInfo(info); }

private:
    std::unique_ptr<IHidrawNode> m_node;
    std::shared_ptr<Gate> m_gate;
};

class HidrawHeldWriteTest : public HidrawConnectionTest {
protected:
    // Builds the connection here instead of through MakeConnection, which would attach a plain
    // socket pair node with no gate in front of it.
    void SetUp() override
    {
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        m_device.Reset(fds[1]);
        m_connection = std::make_unique<CHidrawConnection>(std::make_unique<CHeldWriteNode>(
            std::make_unique<CSocketPairNode>(CUniqueFd(fds[0]), kReportDescriptorWithoutIds), m_gate));
    }
    // Runs before the members are destroyed, which matters because destroying the connection waits
    // for a held write. Releasing a gate that is already open changes nothing.
    void TearDown() override
    {
        m_gate->Release(); // so that a failed test does not leave a write held for ever
    }

    // Destroyed before the base class's m_connection, but the node holds its own reference, so the
    // gate outlives any write still using it.
    std::shared_ptr<CHeldWriteNode::Gate> m_gate = std::make_shared<CHeldWriteNode::Gate>();
};

HidReport ReportWithCode(std::uint8_t code)
{
    HidReport report = CommandReport();
    // Byte 3 is the only difference between these reports, and it tells which of them reached the
    // device and in what order.
    report[3] = code;
    return report;
}

// The write gives up at its time-out although the driver still holds it. The
// driver goes on with the connection's copy, not the caller's buffer, and the
// next write starts no report of its own until the held one has ended.
TEST_F(HidrawHeldWriteTest, GivesUpAtTheTimeOutAndStartsNothingOnTopOfIt)
{
    HidReport first = ReportWithCode(0xC1);
    const HidReport sent = first;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_connection->Write(first, 80), TransferEnd::TimedOut);
    EXPECT_GE(Clock::now() - start, milliseconds{80});
    first.fill(0xEE); // the caller's buffer is used again at once

    EXPECT_EQ(m_connection->Write(ReportWithCode(0xC2), 80), TransferEnd::TimedOut);
    EXPECT_EQ(m_gate->Started(), 1) << "a report was started while the driver held another";

    m_gate->Release();
    const HidReport third = ReportWithCode(0xC3);
    EXPECT_EQ(m_connection->Write(third, 1000), TransferEnd::Completed);
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>(sent.begin(), sent.end()));
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>(third.begin(), third.end()));
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>{});
}

// A held write that ends within the next write's time-out lets that write go
// out in the time left.
TEST_F(HidrawHeldWriteTest, TheNextWriteGoesOutOnceTheHeldOneHasEnded)
{
    const HidReport first = ReportWithCode(0xC1);
    EXPECT_EQ(m_connection->Write(first, 20), TransferEnd::TimedOut);
    std::thread driver([this] {
        std::this_thread::sleep_for(milliseconds{50});
        m_gate->Release();
    });
    const HidReport second = ReportWithCode(0xC2);
    EXPECT_EQ(m_connection->Write(second, 5000), TransferEnd::Completed);
    driver.join();
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>(first.begin(), first.end()));
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>(second.begin(), second.end()));
}

// The node is closed only after the driver has let go of the write.
TEST_F(HidrawHeldWriteTest, ClosingWaitsForTheHeldWrite)
{
    const HidReport report = ReportWithCode(0xC1);
    EXPECT_EQ(m_connection->Write(report, 20), TransferEnd::TimedOut);
    std::thread driver([this] {
        std::this_thread::sleep_for(milliseconds{50});
        m_gate->Release();
    });
    m_connection.reset();
    EXPECT_FALSE(m_gate->Held());
    driver.join();
    EXPECT_EQ(DeviceReceives(), std::vector<std::uint8_t>(report.begin(), report.end()));
}

TEST_F(HidrawConnectionTest, ReplySentJustBeforeLeavingIsStillDelivered)
{
    MakeConnection();
    DeviceSends(std::array<std::uint8_t, kDeviceReportLength>{0x55, 0x49, 0xF3});
    m_device.Reset();
    HidReport buffer{};
    EXPECT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
    EXPECT_EQ(buffer[3], 0xF3);
    EXPECT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Disconnected);
}

TEST_F(HidrawConnectionTest, AttributesAndCapsComeFromTheNode)
{
    // hidraw_devinfo holds its IDs as signed 16-bit values, in which 0xB001 is -20479. Widening
    // that without going through an unsigned type would give 0xFFFFB001.
    MakeConnection(kReportDescriptorWithIds, HidAttributes{0x1209, 0xB001});
    HidAttributes attributes;
    HidCaps caps;
    ASSERT_TRUE(m_connection->GetAttributes(attributes));
    EXPECT_EQ(attributes.vendorId, 0x1209);
    EXPECT_EQ(attributes.productId, 0xB001) << "IDs above 0x7FFF survive the kernel's signed fields";
    ASSERT_TRUE(m_connection->GetCaps(caps));
    // Both lengths count the ID byte: 1 plus 32 data bytes.
    EXPECT_EQ(caps.inputReportByteLength, 33);
    EXPECT_EQ(caps.outputReportByteLength, 33);
}

// A node that is no hidraw device, or whose descriptor makes no sense, has no
// capabilities; its input reports are taken to come without an ID byte.
TEST_F(HidrawConnectionTest, NodeWithoutAUsableDescriptorHasNoCaps)
{
    const std::vector<std::uint8_t> cutShort{0x06, 0x00};
    for (const std::vector<std::uint8_t>& descriptor : {std::vector<std::uint8_t>{}, cutShort}) {
        SCOPED_TRACE(descriptor.size());
        MakeConnection(descriptor);
        HidAttributes attributes;
        HidCaps caps;
        EXPECT_FALSE(m_connection->GetAttributes(attributes));
        EXPECT_FALSE(m_connection->GetCaps(caps));

        DeviceSends(std::array<std::uint8_t, kDeviceReportLength>{0x55, 0x49});
        HidReport buffer;
        buffer.fill(0xCC);
        ASSERT_EQ(m_connection->Read(buffer, 1000), TransferEnd::Completed);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], 0x55);
    }
}

// hidraw nodes as the search meets them, each a socket pair node with its own
// report descriptor and IDs: what the search makes of their connections.
class CSocketPairPlatform final : public IHidPlatform {
public:
    struct Node {
        std::vector<std::uint8_t> reportDescriptor;
        HidAttributes ids;
    };
    explicit CSocketPairPlatform(std::vector<Node> nodes) : m_nodes(std::move(nodes)) {}

    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        error.clear();
        CHidEnumeration present;
        for (std::size_t index = 0; index < m_nodes.size(); ++index)
            present.Add({std::to_string(index), std::nullopt, "", ""});
        return present;
    }
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        const Node& node = m_nodes.at(std::stoul(path));
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
            error = OpenError::Other;
            return nullptr;
        }
        m_farEnds.emplace_back(fds[1]);
        error = OpenError::None;
        return std::make_unique<CHidrawConnection>(
            std::make_unique<CSocketPairNode>(CUniqueFd(fds[0]), node.reportDescriptor, node.ids));
    }

private:
    std::vector<Node> m_nodes;
    std::vector<CUniqueFd> m_farEnds;
};

// A device with the controller's IDs whose report descriptor the parser
// refuses is an interface whose capabilities can't be read: the search steps
// over it and goes on to the next one.
TEST(HidrawSearch, ADeviceWhoseDescriptorIsRefusedIsSkipped)
{
    const HidAttributes controller{0x1209, 0x0001};
    const std::vector<std::uint8_t> popWithoutPush{0x75, 0x08, 0xB4, 0x81, 0x02};
    const std::vector<std::uint8_t> cutShort{0x75, 0x08, 0x97, 0x20, 0x00};
    // All three nodes carry the wanted IDs and the usable one comes last, so Open can succeed only
    // by getting past both refused descriptors.
    auto platform = std::make_shared<CSocketPairPlatform>(std::vector<CSocketPairPlatform::Node>{
        {popWithoutPush, controller}, {cutShort, controller}, {kReportDescriptorWithIds, controller}});
    CHIDDevice link(platform);
    ASSERT_TRUE(link.Open(controller.vendorId, controller.productId, 1000));
    EXPECT_EQ(link.InputReportLength(), 33);
    EXPECT_EQ(link.OutputReportLength(), 33);

    // The counterpart: with no usable node to fall back on, matching IDs alone must not make Open
    // succeed.
    auto refusedOnly = std::make_shared<CSocketPairPlatform>(
        std::vector<CSocketPairPlatform::Node>{{popWithoutPush, controller}});
    CHIDDevice none(refusedOnly);
    EXPECT_FALSE(none.Open(controller.vendorId, controller.productId, 1000));
}

TEST(HidrawPlatform, OpenReportsWhyItFailed)
{
    const std::shared_ptr<IHidPlatform> platform = MakeLinuxHidPlatform();
    OpenError error = OpenError::None;
    EXPECT_EQ(platform->Open("/nonexistent/hidraw99", error), nullptr);
    EXPECT_EQ(error, OpenError::Other);

}

// A node the user may not open, as udev leaves a hidraw node without a rule.
// Run in a child that gives up root first, since root is never refused.
TEST(HidrawPlatformDeathTest, RefusedNodeIsAccessDenied)
{
    // A writable array because mkstemp replaces the X's in place; the finished name is used by the
    // calls below.
    char path[] = "/tmp/qx17-hidraw-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // With no permission bits even the file's owner is refused, so the check also holds when the
    // tests run as an ordinary user.
    ASSERT_EQ(::chmod(path, 0), 0);
    // The child's exit code carries the result: 0 for access denied as expected, 1 for any other
    // outcome, 2 if root could not be given up. The group is changed before the user, because
    // after setuid the process would no longer have the right to do it.
    EXPECT_EXIT(
        {
            constexpr uid_t kNobody = 65534;
            if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(2);
            OpenError error = OpenError::None;
            const bool refused = MakeLinuxHidPlatform()->Open(path, error) == nullptr;
            std::_Exit(refused && error == OpenError::AccessDenied ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    ::unlink(path);
}

TEST(HidrawPlatform, NodeThatIsNotHidrawOpensButDoesNotMatch)
{
    const std::shared_ptr<IHidPlatform> platform = MakeLinuxHidPlatform();
    // Starts at a failure value so that the None expected below must have been set by Open.
    OpenError error = OpenError::Other;
    // Opening succeeds because /dev/null is an ordinary readable and writable node. That it is no
    // HID device shows only when the attributes and capabilities are asked for.
    const std::unique_ptr<IHidConnection> connection = platform->Open("/dev/null", error);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(error, OpenError::None);
    HidAttributes attributes;
    HidCaps caps;
    EXPECT_FALSE(connection->GetAttributes(attributes));
    EXPECT_FALSE(connection->GetCaps(caps));
}

// Whatever this system has: every interface listed is a node in /dev.
TEST(HidrawPlatform, ListsNodesInDev)
{
    std::string error;
    const std::optional<CHidEnumeration> present = MakeLinuxHidPlatform()->Enumerate(error);
    ASSERT_TRUE(present.has_value()) << error;
    EXPECT_EQ(present->Searched().size(), present->Interfaces().size());
    for (const HidInterfaceInfo& interface : present->Interfaces())
        EXPECT_TRUE(interface.path.starts_with("/dev/")) << interface.path;
}

std::size_t OpenDescriptorCount()
{
    std::size_t count = 0;
    // The iterator's own descriptor for the directory is counted too, but equally on each call, so
    // it cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(HidrawPlatform, ReleasesEveryDescriptor)
{
    const std::shared_ptr<IHidPlatform> platform = MakeLinuxHidPlatform();
    const std::size_t before = OpenDescriptorCount();
    for (int round = 0; round < 3; ++round) {
        std::string listError;
        ASSERT_TRUE(platform->Enumerate(listError).has_value()) << listError;
        OpenError error = OpenError::None;
        ASSERT_NE(platform->Open("/dev/null", error), nullptr);
        EXPECT_EQ(platform->Open("/nonexistent/hidraw99", error), nullptr);
        int fds[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        const CUniqueFd far(fds[1]);
        CHidrawConnection connection(std::make_unique<CSocketPairNode>(CUniqueFd(fds[0])));
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(HidrawPlatform, ParsesTheIdsOfTheHidParent)
{
    EXPECT_EQ(ParseHidId("0003:00001209:00000001").value().vendorId, 0x1209);
    EXPECT_EQ(ParseHidId("0003:00001209:00000002").value().productId, 0x0002);
    // The same ID in upper and lower case hex must parse alike.
    EXPECT_EQ(ParseHidId("0005:0000046D:0000B33C").value().vendorId, 0x046D);
    EXPECT_EQ(ParseHidId("0005:0000046d:0000b33c").value().productId, 0xB33C);
    // 00011209 does not fit in 16 bits and must be refused, since cutting it down would give the
    // valid-looking 0x1209. The others lack a field, have an empty one, carry a stray character
    // after the digits, or have a fourth field.
    for (const char* bad : {"", "0003", "0003:00001209", "0003:00011209:00000001", "0003::00000001",
                            "0003:1209x:0001", "0003:00001209:00000001:7"})
        EXPECT_FALSE(ParseHidId(bad).has_value()) << bad;
}

} // namespace
} // namespace qx17
