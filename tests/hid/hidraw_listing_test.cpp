// The Linux platform's listing of hidraw devices, over a sysfs and /dev faked
// by umockdev (the program runs under umockdev-wrapper): what libudev tells of
// each device, through its parents, becomes the node, the IDs, the USB port
// path and the serial number.
#include <gtest/gtest.h>

#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "hid/linux/hidraw_platform.h"

namespace qx17 {
namespace {

class HidrawListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // umockdev_in_mock_environment() wants the library's full path in
        // LD_PRELOAD, which umockdev-wrapper does not give.
        const char* preload = std::getenv("LD_PRELOAD");
        if (preload == nullptr || std::string(preload).find("libumockdev-preload") == std::string::npos)
            GTEST_SKIP() << "needs umockdev-wrapper";
        m_testbed = umockdev_testbed_new();
    }
    void TearDown() override
    {
        if (m_testbed != nullptr)
            g_object_unref(m_testbed);
    }

    // A USB device at `port`, its HID interface and that interface's hidraw node.
    void AddUsb(const char* port, const char* serial, const char* hidId, const char* node)
    {
        gchar* usb = umockdev_testbed_add_device(m_testbed, "usb", port, nullptr, "idVendor", "1209", "serial", serial,
                                                 nullptr, "DEVTYPE", "usb_device", nullptr);
        gchar* hid = umockdev_testbed_add_device(m_testbed, "hid", (std::string(port) + ":1.0-hid").c_str(), usb,
                                                 nullptr, "HID_ID", hidId, "HID_UNIQ", "", nullptr);
        g_free(umockdev_testbed_add_device(m_testbed, "hidraw", node, hid, nullptr, "DEVNAME",
                                           ("/dev/" + std::string(node)).c_str(), nullptr));
        g_free(hid);
        g_free(usb);
    }

    UMockdevTestbed* m_testbed = nullptr;
};

TEST_F(HidrawListing, EachNodeWithItsIdsPortAndSerial)
{
    AddUsb("1-1.2", "A1B2", "0003:00001209:00000001", "hidraw0");
    AddUsb("3-4", "", "0003:0000046D:0000C52B", "hidraw1");
    // A device on no USB bus (uhid, Bluetooth): its serial number from HID_UNIQ.
    gchar* virtualHid = umockdev_testbed_add_device(m_testbed, "hid", "0003:1209:0002.0003", nullptr, nullptr,
                                                    "HID_ID", "0003:00001209:00000002", "HID_UNIQ", "U7", nullptr);
    g_free(umockdev_testbed_add_device(m_testbed, "hidraw", "hidraw2", virtualHid, nullptr, "DEVNAME",
                                       "/dev/hidraw2", nullptr));
    g_free(virtualHid);
    // A hidraw device without a node in /dev is of no use and is left out.
    g_free(umockdev_testbed_add_device(m_testbed, "hidraw", "hidraw9", nullptr, nullptr, nullptr, nullptr));

    std::string error;
    const auto present = MakeLinuxHidPlatform()->Enumerate(error);
    ASSERT_TRUE(present.has_value()) << error;
    struct Seen {
        std::string path;
        std::uint16_t vendor;
        std::uint16_t product;
        std::string port;
        std::string serial;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const HidInterfaceInfo& interface : present->Interfaces()) {
        const HidAttributes ids = interface.attributes.value_or(HidAttributes{});
        seen.push_back({interface.path, ids.vendorId, ids.productId, interface.portPath, interface.serialNumber});
    }
    // udev gives a path to every node it lists.
    EXPECT_EQ(present->Searched().size(), present->Interfaces().size());
    std::ranges::sort(seen, [](const Seen& a, const Seen& b) { return a.path < b.path; });
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0], (Seen{"/dev/hidraw0", 0x1209, 0x0001, "1-1.2", "A1B2"}));
    EXPECT_EQ(seen[1], (Seen{"/dev/hidraw1", 0x046D, 0xC52B, "3-4", ""}));
    EXPECT_EQ(seen[2], (Seen{"/dev/hidraw2", 0x1209, 0x0002, "", "U7"}));
}

// The watch wakes for a hidraw device that arrives, and not for others.
TEST_F(HidrawListing, TheBusWatchSeesAHidrawArrival)
{
    std::string error;
    const auto watch = MakeLinuxHidPlatform()->WatchBus(error);
    ASSERT_NE(watch, nullptr) << error;
    EXPECT_EQ(watch->Wait(std::chrono::milliseconds(50)), BusWait::TimedOut);

    gchar* input = umockdev_testbed_add_device(m_testbed, "input", "input7", nullptr, nullptr, nullptr);
    umockdev_testbed_uevent(m_testbed, input, "add");
    g_free(input);
    EXPECT_EQ(watch->Wait(std::chrono::milliseconds(300)), BusWait::TimedOut);

    gchar* node = umockdev_testbed_add_device(m_testbed, "hidraw", "hidraw5", nullptr, nullptr, "DEVNAME",
                                              "/dev/hidraw5", nullptr);
    umockdev_testbed_uevent(m_testbed, node, "add");
    EXPECT_EQ(watch->Wait(std::chrono::milliseconds(5000)), BusWait::Changed);
    umockdev_testbed_uevent(m_testbed, node, "remove");
    EXPECT_EQ(watch->Wait(std::chrono::milliseconds(5000)), BusWait::Changed);
    g_free(node);

    watch->Cancel();
    EXPECT_EQ(watch->Wait(std::nullopt), BusWait::Cancelled);
}

} // namespace
} // namespace qx17
