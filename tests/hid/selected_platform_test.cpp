// A platform that can't list, and the narrowing of a platform to the
// interfaces that --device names, over simulated interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "hid/selected_platform.h"
#include "sim/sim_platform.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

// A platform that has no way to list its interfaces, and so none to search.
class CBarePlatform final : public IHidPlatform {
public:
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        error = kNotAvailableHere;
        return std::nullopt;
    }
    std::unique_ptr<IHidConnection> Open(const std::string&, OpenError& error) override
    {
        error = OpenError::Other;
        return nullptr;
    }
};

TEST(HidPlatformPort, APlatformThatCantListSaysSoAndWatchingIsOptional)
{
    CBarePlatform platform;
    std::string error;
    EXPECT_EQ(platform.WatchBus(error), nullptr);
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);

    // A selection over a platform that can't list says so too, and its
    // search finds nothing rather than whatever comes first.
    const auto selected = MakeSelectedHidPlatform(std::make_shared<CBarePlatform>(), "/dev/hidraw0");
    error.clear();
    EXPECT_FALSE(selected->Enumerate(error).has_value());
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);
    CHIDDevice link(selected);
    EXPECT_FALSE(link.Open(kSimVendorId, kSimProductId[0], 100));
}

// --device: only the interface named (by path or port) is searched, in the
// platform's order, and the link's own checks still apply.
TEST(SelectedPlatform, KeepsOnlyTheNamedInterfaceInTheLinksOrder)
{
    auto platform = std::make_shared<CSimPlatform>();
    SimInterface keyboard;
    keyboard.attributes = {kOtherVendor, 0x0001};
    keyboard.portPath = "sim-9";
    keyboard.serialNumber = "A7-KBD";
    platform->AddInterface(keyboard);
    const auto first = platform->AddController(0, Flash());
    const auto second = platform->AddController(1, Flash());
    ASSERT_EQ(ListedPaths(*platform), (std::vector<std::string>{"sim:0", "sim:1", "sim:2"}));

    struct Case {
        std::string selection;
        std::vector<std::string> paths;
    };
    // The controllers' serial numbers are SIM0001 and SIM0002.
    for (const Case& c : {Case{"sim:2", {"sim:2"}}, Case{"sim-2", {"sim:2"}}, Case{"sim-1", {"sim:1"}},
                          Case{"sim:7", {}}, Case{"sim", {}}, Case{"serial:SIM0002", {"sim:2"}},
                          Case{"serial:SIM000*", {"sim:1", "sim:2"}}, Case{"serial:A7*", {"sim:0"}},
                          Case{"serial:SIM000", {}}, Case{"serial:*", {"sim:0", "sim:1", "sim:2"}},
                          Case{"serial:", {}}, Case{"SIM0002", {}}}) {
        const auto selected = MakeSelectedHidPlatform(platform, c.selection);
        EXPECT_EQ(ListedPaths(*selected), c.paths) << c.selection;
        EXPECT_EQ(SearchedPaths(*selected), c.paths) << c.selection;
    }

    // Through a selection of the second controller (variant 1), a search for
    // variant 0 finds nothing, though the first controller is variant 0.
    CHIDDevice link(MakeSelectedHidPlatform(platform, "sim-2"));
    EXPECT_FALSE(link.Open(kSimVendorId, kSimProductId[0], 100));
    EXPECT_TRUE(link.Open(kSimVendorId, kSimProductId[1], 100));
    EXPECT_EQ(link.Path(), "sim:2");
    EXPECT_FALSE(first->Vanished());
    EXPECT_FALSE(second->Vanished());
}

// An interface whose path can't be read ends the search, selection or not: a
// controller named after it is listed but never tried, and one named before
// it is searched as usual.
TEST(SelectedPlatform, TheSearchEndsWhereThePlatformsWould)
{
    auto platform = std::make_shared<CSimPlatform>();
    const auto before = platform->AddController(0, Flash());
    platform->AddInterface({.pathFails = true});
    const auto after = platform->AddController(0, Flash());
    ASSERT_EQ(ListedPaths(*platform), (std::vector<std::string>{"sim:0", "sim:2"}));

    const auto afterOnly = MakeSelectedHidPlatform(platform, "sim:2");
    EXPECT_EQ(ListedPaths(*afterOnly), std::vector<std::string>{"sim:2"});
    EXPECT_TRUE(SearchedPaths(*afterOnly).empty());
    CHIDDevice link(afterOnly);
    EXPECT_FALSE(link.Open(kSimVendorId, kSimProductId[0], 100));

    const auto both = MakeSelectedHidPlatform(platform, "serial:SIM*");
    EXPECT_EQ(ListedPaths(*both), (std::vector<std::string>{"sim:0", "sim:2"}));
    EXPECT_EQ(SearchedPaths(*both), std::vector<std::string>{"sim:0"});
    CHIDDevice first(MakeSelectedHidPlatform(platform, "sim:0"));
    EXPECT_TRUE(first.Open(kSimVendorId, kSimProductId[0], 100));
    EXPECT_EQ(first.Path(), "sim:0");
    EXPECT_FALSE(before->Vanished());
    EXPECT_FALSE(after->Vanished());
}

// A platform whose names ignore case, as Windows' do, listing what it is given.
class CListedPlatform final : public IHidPlatform {
public:
    CListedPlatform(std::vector<HidInterfaceInfo> interfaces, bool ignoreCase)
        : m_interfaces(std::move(interfaces)), m_bIgnoreCase(ignoreCase)
    {
    }
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        error.clear();
        CHidEnumeration present;
        for (const HidInterfaceInfo& interface : m_interfaces)
            present.Add(interface);
        return present;
    }
    std::unique_ptr<IHidConnection> Open(const std::string&, OpenError& error) override
    {
        error = OpenError::Other;
        return nullptr;
    }
    bool NamesIgnoreCase() const override { return m_bIgnoreCase; }

private:
    std::vector<HidInterfaceInfo> m_interfaces;
    bool m_bIgnoreCase;
};

// --device on Windows: a device path or a location path typed in another case
// names the same interface; a serial number is the device's own text and is
// matched as it is. Where names keep their case, the other case names nothing.
TEST(SelectedPlatform, NamesOfAPlatformThatIgnoresCaseMatchInAnyCase)
{
    const std::string path = R"(\\?\hid#vid_1209&pid_0001#7&2a6e3c1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string port = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)";
    std::vector<HidInterfaceInfo> interfaces(2);
    interfaces[0] = {path, HidAttributes{kSimVendorId, kSimProductId[0]}, port, "A1b2"};
    interfaces[1] = {R"(\\?\hid#vid_1209&pid_0001#7&9f00&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
                     HidAttributes{kSimVendorId, kSimProductId[0]}, "", "B3"};

    struct Case {
        std::string selection;
        std::vector<std::string> windows; // paths listed where case does not count
        std::vector<std::string> linux;   // and where it does
    };
    std::string upperPath = path;
    std::transform(upperPath.begin(), upperPath.end(), upperPath.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    for (const Case& c : {Case{path, {path}, {path}}, Case{upperPath, {path}, {}}, Case{port, {path}, {path}},
                          Case{"pciroot(0)#pci(1400)#usbroot(0)#usb(1)#usb(2)", {path}, {}},
                          Case{"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)", {}, {}},
                          Case{"serial:A1b2", {path}, {path}}, Case{"serial:a1B2", {}, {}},
                          Case{"serial:A1*", {path}, {path}}, Case{"", {}, {}}}) {
        for (const bool ignoreCase : {true, false}) {
            const auto selected =
                MakeSelectedHidPlatform(std::make_shared<CListedPlatform>(interfaces, ignoreCase), c.selection);
            EXPECT_EQ(selected->NamesIgnoreCase(), ignoreCase);
            EXPECT_EQ(ListedPaths(*selected), ignoreCase ? c.windows : c.linux)
                << c.selection << (ignoreCase ? " (case ignored)" : " (case kept)");
        }
    }
}


} // namespace
} // namespace qx17
