#include "tests/hid/hid_port_contract.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_device.h"
#include "protocol/boot_report.h"
#include "sim/sim_controller.h"

namespace qx17 {

std::string BackendName(const testing::TestParamInfo<HidPortBackend>& info)
{
    return info.param.name;
}

void PrintTo(const HidPortBackend& backend, std::ostream* out)
{
    *out << backend.name;
}

void HidPortContract::Walk()
{
    m_rig = Rig();
    if (const std::string why = m_rig->CannotShow(RigPart::Listing); !why.empty())
        GTEST_SKIP() << why;
    m_platform = m_rig->Platform();
    std::string error;
    m_present = m_platform->Enumerate(error);
    ASSERT_TRUE(m_present.has_value()) << error;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A time-out that no transfer of these tests waits out unless it is broken.
constexpr std::uint32_t kPatientMs = 10000;

milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

bool IsStartReply(const HidReport& reply)
{
    return ClassifyReply(BootCommand::Start, reply) == ReplyStatus::Accepted;
}

// ---- The walk and the search ------------------------------------------------

// Each interface once, with a path; what the rig planted as it planted it;
// and the IDs the walk gives without opening an interface are those the
// link reads from it once it is open.
TEST_P(HidPortContract, TheWalkListsEachInterfaceOnceWithTheIdsItHasWhenOpen)
{
    ASSERT_NO_FATAL_FAILURE(Walk());
    if (IsSkipped())
        return;
    ASSERT_FALSE(m_present->Interfaces().empty()) << "nothing to show the walk on";

    std::set<std::string> paths;
    for (const HidInterfaceInfo& interface : m_present->Interfaces()) {
        EXPECT_FALSE(interface.path.empty());
        EXPECT_TRUE(paths.insert(interface.path).second) << interface.path << " listed twice";
    }
    for (const HidInterfaceInfo& planted : m_rig->Planted()) {
        const auto listed = std::ranges::find(m_present->Interfaces(), planted.path, &HidInterfaceInfo::path);
        ASSERT_NE(listed, m_present->Interfaces().end()) << planted.path << " is not listed";
        ASSERT_EQ(listed->attributes.has_value(), planted.attributes.has_value()) << planted.path;
        if (planted.attributes) {
            EXPECT_EQ(listed->attributes->vendorId, planted.attributes->vendorId) << planted.path;
            EXPECT_EQ(listed->attributes->productId, planted.attributes->productId) << planted.path;
        }
        EXPECT_EQ(listed->portPath, planted.portPath) << planted.path;
        EXPECT_EQ(listed->serialNumber, planted.serialNumber) << planted.path;
    }
    for (const HidInterfaceInfo& interface : m_present->Interfaces()) {
        OpenError openError = OpenError::None;
        const std::unique_ptr<IHidConnection> connection = m_platform->Open(interface.path, openError);
        HidAttributes opened;
        if (!connection || !connection->GetAttributes(opened) || !interface.attributes)
            continue;
        EXPECT_EQ(interface.attributes->vendorId, opened.vendorId) << interface.path;
        EXPECT_EQ(interface.attributes->productId, opened.productId) << interface.path;
    }
}

// The link finds an interface by the IDs it has once open: the first in the
// walk's order that opens, has those IDs and gives its report lengths. IDs
// that no interface has find nothing, and leave the link closed.
TEST_P(HidPortContract, TheSearchOpensTheFirstInterfaceInTheWalkWithTheIdsAskedFor)
{
    ASSERT_NO_FATAL_FAILURE(Walk());
    if (IsSkipped())
        return;

    struct Usable {
        std::string path;
        HidAttributes ids;
        HidCaps caps;
    };
    std::vector<Usable> usable; // in the walk's order
    std::set<std::pair<std::uint16_t, std::uint16_t>> idsSeen;
    for (const HidInterfaceInfo& interface : m_present->Searched()) {
        OpenError openError = OpenError::None;
        const std::unique_ptr<IHidConnection> connection = m_platform->Open(interface.path, openError);
        Usable entry{interface.path, {}, {}};
        if (connection && connection->GetAttributes(entry.ids)) {
            idsSeen.insert({entry.ids.vendorId, entry.ids.productId});
            if (connection->GetCaps(entry.caps))
                usable.push_back(entry);
        }
    }
    ASSERT_FALSE(usable.empty()) << "no interface here can be opened and read";
    const Usable& last = usable.back();
    const auto first = std::ranges::find_if(usable, [&last](const Usable& entry) {
        return entry.ids.vendorId == last.ids.vendorId && entry.ids.productId == last.ids.productId;
    });

    CHIDDevice link(m_platform);
    ASSERT_TRUE(link.Open(last.ids.vendorId, last.ids.productId, 1234));
    EXPECT_EQ(link.Path(), first->path);
    EXPECT_EQ(link.InputReportLength(), first->caps.inputReportByteLength);
    EXPECT_EQ(link.OutputReportLength(), first->caps.outputReportByteLength);

    std::uint16_t absentVendor = 0xFFFE;
    while (idsSeen.contains({absentVendor, 0xFFFE}))
        --absentVendor;
    EXPECT_FALSE(link.Open(absentVendor, 0xFFFE, 777));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Timeout(), 777U);
    EXPECT_EQ(link.Path(), "");
}

// ---- Transfers to the played controller -------------------------------------

TEST_P(HidPortContract, TheOpenedControllerHasItsIdsAndReportLengths)
{
    const std::unique_ptr<IHidPortRig> rig = Rig();
    if (const std::string why = rig->CannotShow(RigPart::OpenedIds); !why.empty())
        GTEST_SKIP() << why;
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    HidAttributes ids;
    ASSERT_TRUE(connection->GetAttributes(ids));
    EXPECT_EQ(ids.vendorId, kSimVendorId);
    EXPECT_EQ(ids.productId, kSimProductId[0]);
    HidCaps caps;
    ASSERT_TRUE(connection->GetCaps(caps));
    EXPECT_EQ(caps.inputReportByteLength, kReportLength);
    EXPECT_EQ(caps.outputReportByteLength, kReportLength);
}

// The boot loader takes the whole report as written (it checks every byte of
// the frame) and its reply, which comes while the read waits, is read whole.
TEST_P(HidPortContract, AReportIsWrittenWholeAndItsReplyRead)
{
    const std::unique_ptr<IHidPortRig> rig = Rig("delay 30");
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), kPatientMs), TransferEnd::Completed);
    HidReport reply{};
    ASSERT_EQ(connection->Read(reply, kPatientMs), TransferEnd::Completed);
    EXPECT_TRUE(IsStartReply(reply));
    EXPECT_EQ(reply[4], 0x01);
    EXPECT_EQ(reply[5], 0x25);
}

// A read gives up no earlier than its time-out, and nothing lands in its
// buffer afterwards; the reply that came too late is there for the next read,
// on the same connection.
TEST_P(HidPortContract, AReadTimesOutNoEarlierThanAskedAndNothingLandsLater)
{
    const std::unique_ptr<IHidPortRig> rig = Rig("start late 400");
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), kPatientMs), TransferEnd::Completed);
    HidReport buffer{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(connection->Read(buffer, 150), TransferEnd::TimedOut);
    EXPECT_GE(Since(start), milliseconds(150));
    const HidReport returned = buffer;
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(buffer, returned) << "a read that gave up wrote into its buffer later";

    HidReport next{};
    ASSERT_EQ(connection->Read(next, kPatientMs), TransferEnd::Completed);
    EXPECT_TRUE(IsStartReply(next));
}

// A write to a controller that takes no more reports gives up no earlier
// than its time-out.
TEST_P(HidPortContract, AWriteThatCantGoOutTimesOutNoEarlierThanAsked)
{
    const std::unique_ptr<IHidPortRig> rig = Rig("any stall always");
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    // Where the transport holds reports of its own, they pile up in it until
    // it is full.
    const HidReport report = BuildCommandReport(BootCommand::Start);
    TransferEnd end = TransferEnd::Completed;
    for (int written = 0; end == TransferEnd::Completed && written < 100000; ++written)
        end = connection->Write(report, 50);
    ASSERT_EQ(end, TransferEnd::TimedOut);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(connection->Write(report, 150), TransferEnd::TimedOut);
    EXPECT_GE(Since(start), milliseconds(150));
}

// A controller that leaves the bus ends a read that waits for it, long before
// its time-out, and every later transfer, as a disconnect, not a time-out.
TEST_P(HidPortContract, AControllerLeavingEndsAWaitingReadAndLaterTransfers)
{
    const std::unique_ptr<IHidPortRig> rig = Rig("start silent");
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), kPatientMs), TransferEnd::Completed);
    std::thread unplug([&rig] {
        std::this_thread::sleep_for(milliseconds(100));
        rig->Unplug();
    });
    HidReport buffer{};
    const TransferEnd waited = connection->Read(buffer, kPatientMs);
    unplug.join();
    EXPECT_EQ(waited, TransferEnd::Disconnected);
    EXPECT_EQ(connection->Write(BuildCommandReport(BootCommand::Start), kPatientMs), TransferEnd::Disconnected);
    EXPECT_EQ(connection->Read(buffer, kPatientMs), TransferEnd::Disconnected);
}

// The link drops what came after its read gave up before it writes again
// (CHIDDevice::WriteReport): the erase's late acceptance must not answer the
// version read that follows it.
TEST_P(HidPortContract, AReplyThatCameAfterItsReadGaveUpIsDiscarded)
{
    const std::unique_ptr<IHidPortRig> rig = Rig("erase late 300");
    if (const std::string why = rig->CannotShow(RigPart::Discard); !why.empty())
        GTEST_SKIP() << why;
    const std::unique_ptr<IHidConnection> connection = rig->OpenPlayed();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::Erase), kPatientMs), TransferEnd::Completed);
    HidReport reply{};
    ASSERT_EQ(connection->Read(reply, 100), TransferEnd::TimedOut);
    std::this_thread::sleep_for(milliseconds(400)); // the acceptance has come by now

    connection->DiscardInput();
    ASSERT_EQ(connection->Write(BuildCommandReport(BootCommand::GetVersion), kPatientMs), TransferEnd::Completed);
    reply = {};
    ASSERT_EQ(connection->Read(reply, kPatientMs), TransferEnd::Completed);
    EXPECT_EQ(ClassifyReply(BootCommand::GetVersion, reply), ReplyStatus::Accepted)
        << "reply status " << static_cast<int>(reply[3]);
}

} // namespace
} // namespace qx17
