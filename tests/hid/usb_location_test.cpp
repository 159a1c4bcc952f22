// The USB port of a HID interface on Windows, from its ancestors' location
// paths and location information as the registry gives them.
#include "hid/usb_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx17 {
namespace {

using namespace std::string_literals;

TEST(UsbLocation, ThePortIsTheNearestUsbDeviceOnARootHub)
{
    struct Case {
        const char* what;
        std::vector<UsbAncestorLocation> ancestors;
        std::string port;
    };
    const std::string device = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)";
    const Case cases[] = {
        {"a device of one interface: its own path",
         {{{device, "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)"}, "Port_#0002.Hub_#0003"}},
         device},
        {"the ACPI path first: the USB one is taken",
         {{{"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)", device}, ""}},
         device},
        {"one interface of a composite device: the device's port",
         {{{device + "#USBMI(0)"}, "0000.0014.0000.001.002.000.000.000.000"}, {{device}, "Port_#0002.Hub_#0003"}},
         device},
        {"written in lower case, as a person may",
         {{{"pciroot(0)#pci(1400)#usbroot(0)#usb(3)#usbmi(1)"}, ""}},
         "pciroot(0)#pci(1400)#usbroot(0)#usb(3)"},
        {"no location paths: the device's location information",
         {{{}, "0000.0014.0000.001.002.000.000.000.000"}, {{}, "Port_#0002.Hub_#0003"}},
         "Port_#0002.Hub_#0003"},
        {"a path that ends at the root hub names no port", {{{"PCIROOT(0)#PCI(1400)#USBROOT(0)"}, ""}}, ""},
        {"a Bluetooth device: no USB root on the way, no port",
         {{{"BTHENUM(0)#BTH(1)"}, "Bluetooth"}, {{}, ""}},
         ""},
        {"nothing known", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UsbPortFromLocations(c.ancestors), c.port) << c.what;
}

TEST(UsbLocation, AMultiStringValueSplitsAtItsNullsAndEndsAtTheEmptyOne)
{
    EXPECT_EQ(SplitMultiString(L"A#B\0C(1)\0\0"s), (std::vector<std::wstring>{L"A#B", L"C(1)"}));
    // Cut short without its final nulls, as a value written by hand may be.
    EXPECT_EQ(SplitMultiString(L"A\0B"s), (std::vector<std::wstring>{L"A", L"B"}));
    // A REG_SZ read the same way is its one string.
    EXPECT_EQ(SplitMultiString(L"Port_#0002.Hub_#0003\0"s), (std::vector<std::wstring>{L"Port_#0002.Hub_#0003"}));
    EXPECT_TRUE(SplitMultiString(L"\0A\0\0"s).empty());
    EXPECT_TRUE(SplitMultiString(L""s).empty());
}

} // namespace
} // namespace qx17
