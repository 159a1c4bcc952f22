// The platform that QX17_DEVICE=simulated selects, made from a fault script.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/script_platform.h"
#include "resources/resource_store.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

// Each script must yield a platform whose single controller agrees with the listing on the variant
// and holds the expected flash; a series of three and refused scripts follow.
TEST(SimPlatform, EnvironmentPlatformHoldsOneShippedControllerOneReleaseBehindUnlessCurrent)
{
    struct Case {
        const char* script;
        int variant;
        bool current = false; // it holds the shipped image itself
    };
    for (const Case& c : {Case{"", 0}, Case{"# demo\ndelay 1\n", 0}, Case{"variant 1\nerase refuse", 1},
                          Case{"current\n", 0, true}, Case{"variant 1\ncurrent", 1, true}}) {
        // The non-empty start shows that success clears the caller's string.
        std::string error = "stale";
        const auto platform = MakeSimPlatform(c.script, &error);
        ASSERT_NE(platform, nullptr) << error;
        EXPECT_EQ(error, "");
        const auto controllers = platform->Controllers();
        ASSERT_EQ(controllers.size(), 1U);
        EXPECT_EQ(controllers[0]->Variant(), c.variant);
        std::string listError;
        const auto present = platform->Enumerate(listError);
        ASSERT_TRUE(present.has_value()) << listError;
        ASSERT_EQ(present->Interfaces().size(), 1U);
        const auto ids = present->Interfaces()[0].attributes;
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->vendorId, kSimVendorId);
        EXPECT_EQ(ids->productId, kSimProductId[c.variant]);
        EXPECT_EQ(controllers[0]->Flash(), c.current ? *ShippedFlash(c.variant) : *OlderShippedFlash(c.variant));
    }

    // In a series, `current` in a unit's section is that unit's alone.
    const auto series = MakeSimPlatform("units 3 together\nunit 2\ncurrent\n", nullptr);
    ASSERT_NE(series, nullptr);
    const auto units = series->Controllers();
    ASSERT_EQ(units.size(), 3U);
    // The script counts units from 1 and the vector from 0, so `unit 2` is index 1; the failure
    // message adds 1 back.
    for (std::size_t unit = 0; unit < units.size(); ++unit)
        EXPECT_EQ(units[unit]->Flash(), unit == 1 ? *ShippedFlash(0) : *OlderShippedFlash(0)) << unit + 1;

    std::string error;
    EXPECT_EQ(MakeSimulatedHidPlatform("current now", &error), nullptr);
    EXPECT_EQ(error, "line 1: unexpected 'now' after 'current'");
    EXPECT_EQ(MakeSimulatedHidPlatform("variant 1\nerase refuse x", &error), nullptr);
    EXPECT_EQ(error, "line 2: count 'x' is not x1 or more");
    EXPECT_EQ(MakeSimulatedHidPlatform("bogus", nullptr), nullptr);
    EXPECT_NE(MakeSimulatedHidPlatform("", nullptr), nullptr);
}

// The serial numbers a script gives reach the listing, alone, in a series one
// after another, and together.
TEST(SimPlatform, ListsTheSerialNumbersTheScriptGives)
{
    // ASSERT macros need a void function, so a platform that can't be made or listed shows up as
    // an empty vector, which matches none of the expected lists.
    const auto serials = [](const char* script) {
        const auto platform = MakeSimPlatform(script, nullptr);
        std::vector<std::string> listed;
        std::string error;
        if (const auto present = platform ? platform->Enumerate(error) : std::nullopt) {
            for (const HidInterfaceInfo& interface : present->Interfaces())
                listed.push_back(interface.serialNumber);
        }
        return listed;
    };
    // The doubled backslash leaves the escape to the script's parser: four characters in the
    // script, one byte 0x1B in the listing.
    EXPECT_EQ(serials("serial 1 \"\\x1b]0;x\\x07\""), std::vector<std::string>{"\x1b]0;x\x07"});
    // One interface with an empty serial number is expected, not an empty list.
    EXPECT_EQ(serials("units 2\nserial 1 \"\""), std::vector<std::string>{""});
    // Units without a `serial` line keep their numbered default. The outer parentheses stop the
    // macro from splitting its arguments at the commas.
    EXPECT_EQ(serials("units 3 together\nserial 2 \"\\xff\""), (std::vector<std::string>{"SIM0001", "\xff", "SIM0003"}));
}

} // namespace
} // namespace qx17
