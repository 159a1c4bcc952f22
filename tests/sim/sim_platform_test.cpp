// The simulated platform: its interfaces of every kind, and CHIDDevice's
// search over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/sim/sim_test_support.h"

namespace qx17 {
namespace {

using namespace simtest;

// ---- Interfaces ----------------------------------------------------------------

TEST(SimPlatform, ListsEachKindOfInterfaceAsConfigured)
{
    CSimPlatform platform;
    platform.AddInterface({.path = "denied", .attributes = {kSimVendorId, 1}, .openError = OpenError::AccessDenied});
    platform.AddInterface({.path = "hidden", .attributes = {kSimVendorId, 1}, .openError = OpenError::Other,
                           .idsUnlisted = true});
    platform.AddInterface({.attributes = {kOtherVendor, 0xC077}, .caps = {8, 0}, .enumerationFails = true});
    platform.AddInterface({.pathFails = true});
    platform.AddInterface({.path = "nocaps", .attributes = {kSimVendorId, 2}, .capsFail = true});
    std::string listError;
    const auto present = platform.Enumerate(listError);
    ASSERT_TRUE(present.has_value()) << listError;
    OpenError error = OpenError::None;

    // The one that fails on its own is left out; the unreadable path ends the
    // search but not the listing.
    EXPECT_EQ(ListedPaths(platform), (std::vector<std::string>{"denied", "hidden", "nocaps"}));
    EXPECT_EQ(SearchedPaths(platform), (std::vector<std::string>{"denied", "hidden"}));
    ASSERT_EQ(present->Interfaces().size(), 3U);
    EXPECT_EQ(present->Interfaces()[0].attributes.value().productId, 1);
    EXPECT_EQ(platform.Open("denied", error), nullptr);
    EXPECT_EQ(error, OpenError::AccessDenied);
    EXPECT_FALSE(present->Interfaces()[1].attributes);
    EXPECT_EQ(platform.Open("hidden", error), nullptr);
    EXPECT_EQ(error, OpenError::Other);

    auto other = platform.Open("sim:2", error);
    ASSERT_NE(other, nullptr);
    HidCaps caps;
    ASSERT_TRUE(other->GetCaps(caps));
    EXPECT_EQ(caps.inputReportByteLength, 8);
    EXPECT_EQ(other->Write(BuildCommandReport(BootCommand::Start), 10), TransferEnd::Completed);
    HidReport reply{};
    const auto start = Clock::now();
    EXPECT_EQ(other->Read(reply, 40), TransferEnd::TimedOut);
    EXPECT_GE(Since(start), milliseconds(40));

    auto nocaps = platform.Open("nocaps", error);
    ASSERT_NE(nocaps, nullptr);
    HidAttributes attributes;
    EXPECT_TRUE(nocaps->GetAttributes(attributes));
    EXPECT_FALSE(nocaps->GetCaps(caps));
    EXPECT_EQ(platform.OpenAttempts(), (std::vector<std::string>{"denied", "hidden", "sim:2", "nocaps"}));
}

TEST(SimPlatform, ForgetsControllersThatLeftTheBusAndKeepsTheOthers)
{
    CSimPlatform platform;
    std::weak_ptr<CSimDevice> gone = platform.AddController(0, Flash());
    const auto present = platform.AddController(1, Flash());
    gone.lock()->Unplug();
    platform.ForgetVanished();
    EXPECT_TRUE(gone.expired()) << "the platform still holds a controller that left";
    EXPECT_EQ(platform.Controllers(), std::vector<std::shared_ptr<CSimDevice>>{present});

    // A newcomer never takes the name of one that was forgotten.
    platform.AddController(0, Flash());
    EXPECT_EQ(ListedPaths(platform), (std::vector<std::string>{"sim:1", "sim:2"}));
}

// ---- CHIDDevice over simulated interfaces ----------------------------------

struct SearchCase {
    const char* name;
    std::function<void(CSimPlatform&)> build;
    std::uint16_t productId;
    int opened; // index into the platform's controllers, -1: none
    std::string accessDeniedPath;
};

// Test listings name a case by its name, not by its bytes.
void PrintTo(const SearchCase& searchCase, std::ostream* out)
{
    *out << searchCase.name;
}

class SimSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(SimSearch, OpensTheControllerTheRulesPick)
{
    const SearchCase& c = GetParam();
    auto platform = std::make_shared<CSimPlatform>();
    c.build(*platform);
    CHIDDevice device(platform);
    EXPECT_EQ(device.Open(kSimVendorId, c.productId, 250), c.opened >= 0);
    EXPECT_EQ(device.Timeout(), 250U);
    EXPECT_EQ(device.AccessDeniedPath(), c.accessDeniedPath);

    // The controller that answers the start code is the one that was opened;
    // with none open the write fails at once and no controller sees it.
    ASSERT_EQ(device.WriteReport(BuildCommandReport(BootCommand::Start)),
              c.opened >= 0 ? TransferEnd::Completed : TransferEnd::LinkClosed);
    HidReport reply{};
    device.ReadReport(reply);
    const auto controllers = platform->Controllers();
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        EXPECT_EQ(controllers[i]->Counters().reportsSeen, static_cast<int>(i) == c.opened ? 1U : 0U) << i;
    }
    if (c.opened >= 0) {
        EXPECT_EQ(device.InputReportLength(), kSimReportLength);
        EXPECT_EQ(ClassifyReply(BootCommand::Start, reply), ReplyStatus::Accepted);
    }
}

void AddController(CSimPlatform& platform, int variant = 0)
{
    platform.AddController(variant, Flash());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimSearch,
    testing::Values(
        SearchCase{"Nothing", [](CSimPlatform&) {}, 1, -1, ""},
        SearchCase{"FirstOfTwoControllersWins",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kOtherVendor, 1}});
                       AddController(p);
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"OtherVariantIsNotAMatch",
                   [](CSimPlatform& p) {
                       AddController(p, 1);
                       AddController(p, 0);
                   },
                   1, 1, ""},
        SearchCase{"SecondVariantFoundByItsProduct",
                   [](CSimPlatform& p) {
                       AddController(p, 0);
                       AddController(p, 1);
                   },
                   2, 1, ""},
        SearchCase{"MatchWhoseCapsFailIsSkipped",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .capsFail = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"AttributesThatFailAreSkipped",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .attributesFail = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"UnopenableIsSkipped",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .openError = OpenError::Other});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"DeniedMatchIsRememberedAndSkipped",
                   [](CSimPlatform& p) {
                       p.AddInterface({.path = "/dev/hidraw9", .attributes = {kOtherVendor, 1},
                                       .openError = OpenError::AccessDenied});
                       p.AddInterface({.path = "/dev/hidraw3", .attributes = {kSimVendorId, 1},
                                       .openError = OpenError::AccessDenied});
                       AddController(p);
                   },
                   1, 0, "/dev/hidraw3"},
        SearchCase{"EnumerationErrorIsSkipped",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kSimVendorId, 1}, .enumerationFails = true});
                       AddController(p);
                   },
                   1, 0, ""},
        SearchCase{"FailedPathEndsTheSearch",
                   [](CSimPlatform& p) {
                       p.AddInterface({.attributes = {kOtherVendor, 1}});
                       p.AddInterface({.pathFails = true});
                       AddController(p);
                   },
                   1, -1, ""},
        SearchCase{"VanishedControllerIsNotListed",
                   [](CSimPlatform& p) {
                       p.AddController(0, Flash())->Unplug();
                       AddController(p);
                   },
                   1, 1, ""}),
    [](const testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

// The whole update as the updater's worker runs it, on a thread of its own,
// while the test thread watches the counters.
TEST(SimPlatformUpdate, ShippedImageThroughCHIDDeviceOnAWorkerThread)
{
    const auto platform = MakeSimPlatform("", nullptr);
    ASSERT_NE(platform, nullptr);
    const auto* entry = CResourceStore::Embedded().Find(kResourceTypeBin, kVariantResourceIds[0].image);
    ASSERT_TRUE(entry && entry->bytes);
    const std::span<const std::uint8_t> image = *entry->bytes;

    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kSimVendorId, kSimProductId[0], 1000));
    std::atomic<bool> done{false};
    std::vector<ReplyStatus> statuses;
    HidReport version{};
    std::thread worker([&] {
        HidReport reply{};
        auto exchange = [&](const HidReport& report, BootCommand command) {
            if (device.WriteReport(report) == TransferEnd::Completed && device.ReadReport(reply) == TransferEnd::Completed) {
                statuses.push_back(ClassifyReply(command, reply));
            } else {
                statuses.push_back(ReplyStatus::Unknown);
            }
        };
        exchange(BuildCommandReport(BootCommand::Erase), BootCommand::Erase);
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset < image.size(); offset += 16) {
            exchange(BuildDataReport(offset, block, image.subspan(offset).first<16>()), BootCommand::Data);
            block = NextBlockNumber(block, 64);
        }
        exchange(BuildCommandReport(BootCommand::GetVersion), BootCommand::GetVersion);
        version = reply;
        exchange(BuildCommandReport(BootCommand::End), BootCommand::End);
        done = true;
    });
    const auto controller = platform->Controllers()[0];
    std::uint64_t seen = 0;
    while (!done) {
        const std::uint64_t now = controller->Counters().reportsSeen;
        EXPECT_GE(now, seen);
        seen = now;
        std::this_thread::sleep_for(milliseconds(1));
    }
    worker.join();

    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ReplyStatus::Accepted), 8192 + 3);
    EXPECT_EQ(Head(version, 6), (Bytes{0, 0x55, 0x49, 0xF4, 0x01, 0x26}));
    const Bytes flash = controller->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(), flash.end()));
}

} // namespace
} // namespace qx17
