// The platform port's optional parts, and the narrowing of a platform to the
// interface that --device names, over simulated interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hid/hid_device.h"
#include "hid/selected_platform.h"
#include "hid/sim/sim_platform.h"
#include "tests/hid/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

class CBarePlatform final : public IHidPlatform {
public:
    std::unique_ptr<IHidEnumeration> Enumerate() override { return nullptr; }
    std::unique_ptr<IHidConnection> Open(const std::string&, OpenError& error) override
    {
        error = OpenError::Other;
        return nullptr;
    }
};

TEST(HidPlatformPort, ListingAndWatchingAreOptional)
{
    CBarePlatform platform;
    std::string error;
    EXPECT_FALSE(platform.ListInterfaces(error).has_value());
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);
    error.clear();
    EXPECT_EQ(platform.WatchBus(error), nullptr);
    EXPECT_EQ(error, IHidPlatform::kNotAvailableHere);

    // A selection over a platform that can't list finds nothing, rather
    // than whatever comes first.
    const auto selected = MakeSelectedHidPlatform(std::make_shared<CBarePlatform>(), "/dev/hidraw0");
    EXPECT_EQ(selected->Enumerate(), nullptr);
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
        auto enumeration = selected->Enumerate();
        ASSERT_NE(enumeration, nullptr);
        std::vector<std::string> enumerated;
        for (std::size_t i = 0; enumeration->InterfaceAt(i) != EnumStatus::NoMoreItems; ++i) {
            std::string path;
            ASSERT_TRUE(enumeration->GetPath(i, path));
            enumerated.push_back(path);
        }
        EXPECT_EQ(enumerated, c.paths) << c.selection;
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

} // namespace
} // namespace qx17
