// The HID port's contract (tests/hid/hid_port_contract.h) on the hidraw
// backend. Its walk is the backend's own scan of udev over a sysfs and /dev
// that umockdev fakes (the program runs under umockdev-wrapper): the
// controller's node below a USB device in port 1-1.2, and a keyboard's. Its
// connections are the backend's own over socket pairs standing in for the
// nodes (socket_pair_node.h), the controller's boot loader played at the far
// end.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hid/linux/hidraw_connection.h"
#include "hid/linux/hidraw_platform.h"
#include "hid/linux/unique_fd.h"
#include "tests/hid/hid_port_contract.h"
#include "tests/hid/played_boot_loader.h"
#include "tests/hid/socket_pair_node.h"

namespace qx17 {
namespace {

constexpr const char* kControllerNode = "/dev/hidraw0";
constexpr const char* kKeyboardNode = "/dev/hidraw1";
constexpr HidAttributes kControllerIds{kSimVendorId, kSimProductId[0]};
constexpr HidAttributes kKeyboardIds{0x046D, 0xC52B};

// umockdev_in_mock_environment() wants the library's full path in
// LD_PRELOAD, which umockdev-wrapper does not give.
bool UnderUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::string(preload).find("libumockdev-preload") != std::string::npos;
}

// The device's end of a socket pair. The controller has no report IDs, so
// what it sends goes without the ID byte, as hidraw delivers it.
class CSocketFarEnd final : public IFarEnd {
public:
    explicit CSocketFarEnd(CUniqueFd fd) : m_fd(std::move(fd)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    std::optional<std::vector<std::uint8_t>> Receive() override
    {
        for (;;) {
            pollfd fds[2] = {{m_fd.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (fds[1].revents != 0)
                return std::nullopt;
            std::vector<std::uint8_t> report(256);
            const ssize_t got = ::recv(m_fd.Get(), report.data(), report.size(), MSG_DONTWAIT);
            if (got > 0) {
                report.resize(static_cast<std::size_t>(got));
                return report;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return std::nullopt; // the near end was closed
        }
    }

    void Send(std::span<const std::uint8_t> reply) override
    {
        if (!reply.empty())
            ::send(m_fd.Get(), reply.data() + 1, reply.size() - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void Wake() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t put = ::write(m_wake.Get(), &one, sizeof one);
    }

    void Close() override { m_fd.Reset(); }

private:
    CUniqueFd m_fd;
    CUniqueFd m_wake;
};

// The connections that the rig's nodes give, and the boot loaders played
// behind the controller's; shared by the rig and its platform.
class CHidrawNodes {
public:
    explicit CHidrawNodes(const std::string& script)
    {
        const FaultScriptParse parsed = ParseFaultScript(script);
        EXPECT_TRUE(parsed.ok) << parsed.error;
        m_script = parsed.script;
    }

    // A node of the controller or the keyboard, each open a socket pair of
    // its own; null for any other path.
    std::unique_ptr<IHidConnection> Open(const std::string& path)
    {
        const bool controller = path == kControllerNode;
        if (!controller && path != kKeyboardNode)
            return nullptr;
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            return nullptr;
        CUniqueFd far(fds[1]);
        const std::lock_guard lock(m_mutex);
        if (controller)
            m_played.push_back(std::make_unique<CPlayedBootLoader>(std::make_unique<CSocketFarEnd>(std::move(far)),
                                                                   m_script));
        else
            m_silent.push_back(std::move(far)); // a keyboard that sends nothing
        return std::make_unique<CHidrawConnection>(std::make_unique<CSocketPairNode>(
            CUniqueFd(fds[0]), kReportDescriptorWithoutIds, controller ? kControllerIds : kKeyboardIds));
    }

    void Unplug()
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& played : m_played)
            played->Unplug();
    }

private:
    FaultScript m_script;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CPlayedBootLoader>> m_played;
    std::vector<CUniqueFd> m_silent;
};

// The Linux platform, whose nodes open to the rig's socket pairs.
class CRigPlatform final : public IHidPlatform {
public:
    explicit CRigPlatform(std::shared_ptr<CHidrawNodes> nodes) : m_nodes(std::move(nodes)) {}

    std::optional<CHidEnumeration> Enumerate(std::string& error) override { return m_linux->Enumerate(error); }
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        if (std::unique_ptr<IHidConnection> connection = m_nodes->Open(path)) {
            error = OpenError::None;
            return connection;
        }
        return m_linux->Open(path, error);
    }

private:
    std::shared_ptr<IHidPlatform> m_linux = MakeLinuxHidPlatform();
    std::shared_ptr<CHidrawNodes> m_nodes;
};

class CHidrawRig final : public IHidPortRig {
public:
    explicit CHidrawRig(const std::string& script) : m_nodes(std::make_shared<CHidrawNodes>(script))
    {
        if (!UnderUmockdev())
            return;
        m_testbed = umockdev_testbed_new();
        AddUsbNode("1-1.2", "QX17A1", "0003:00001209:00000001", "hidraw0");
        AddUsbNode("3-4", "", "0003:0000046D:0000C52B", "hidraw1");
    }
    ~CHidrawRig() override
    {
        if (m_testbed != nullptr)
            g_object_unref(m_testbed);
    }
    CHidrawRig(const CHidrawRig&) = delete;
    CHidrawRig& operator=(const CHidrawRig&) = delete;

    std::shared_ptr<IHidPlatform> Platform() override { return std::make_shared<CRigPlatform>(m_nodes); }
    std::vector<HidInterfaceInfo> Planted() override
    {
        return {{kControllerNode, kControllerIds, "1-1.2", "QX17A1"}, {kKeyboardNode, kKeyboardIds, "3-4", ""}};
    }
    std::unique_ptr<IHidConnection> OpenPlayed() override { return m_nodes->Open(kControllerNode); }
    void Unplug() override { m_nodes->Unplug(); }
    std::string CannotShow(RigPart part) const override
    {
        if (part == RigPart::Listing && m_testbed == nullptr)
            return "the walk needs umockdev-wrapper, which gives the test a sysfs and /dev of its own";
        return {};
    }

private:
    // A USB device at `port`, its HID interface and that interface's hidraw node.
    void AddUsbNode(const char* port, const char* serial, const char* hidId, const char* node)
    {
        gchar* usb = umockdev_testbed_add_device(m_testbed, "usb", port, nullptr, "serial", serial, nullptr,
                                                 "DEVTYPE", "usb_device", nullptr);
        gchar* hid = umockdev_testbed_add_device(m_testbed, "hid", (std::string(port) + ":1.0-hid").c_str(), usb,
                                                 nullptr, "HID_ID", hidId, nullptr);
        g_free(umockdev_testbed_add_device(m_testbed, "hidraw", node, hid, nullptr, "DEVNAME",
                                           ("/dev/" + std::string(node)).c_str(), nullptr));
        g_free(hid);
        g_free(usb);
    }

    std::shared_ptr<CHidrawNodes> m_nodes;
    UMockdevTestbed* m_testbed = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Hidraw, HidPortContract,
                         testing::Values(HidPortBackend{
                             "hidraw", [](const std::string& script) { return std::make_unique<CHidrawRig>(script); }}),
                         BackendName);

} // namespace
} // namespace qx17
