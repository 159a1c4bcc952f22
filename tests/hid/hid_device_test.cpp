// CHIDDevice over a scripted platform: the search order, what ends or skips
// the search, the time-out and the results of the exchanges.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <set>

#include "hid/hid_device.h"

namespace qx17 {
namespace {

// A test describes a list of interfaces, hands it to CHIDDevice through a fake platform, and then
// checks the device's state and what the platform recorded. Open walks a fake enumeration, which
// works on its own copy of the list, and asks the platform for connections by path. A connection
// enters its path in the shared log when made and removes it when destroyed, so the log shows
// which links are still open, even after the device is gone. For exchanges, a test reaches the
// open connection through the platform's `lastConnection` and sets the result and reply there. The
// list has to be filled before Open is called.
constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kPid = 0x0001;

// One interface of the fake enumeration and how each step on it goes.
struct FakeInterface {
    std::string path;
    bool pathReadable = true; // false: the search ends at it; it is not listed
    OpenError openError = OpenError::None; // anything but None refuses the open
    std::optional<HidAttributes> attributes = HidAttributes{kVid, kPid}; // nullopt: can't be read
    std::optional<HidCaps> caps = HidCaps{33, 33};                       // nullopt: can't be read
    std::optional<HidAttributes> peek;                                    // what the platform knows unopened
};

// What the platform saw; shared with the connections it made.
struct FakeLog {
    std::vector<std::string> opened;    // Open attempts, in order
    // Holds paths, not connections, so two live connections to one path take a single entry.
    std::set<std::string> live;         // connections not yet destroyed
    std::uint32_t lastTimeoutMs = 0;
    std::vector<std::string> calls; // "discard", "write", "read" on connections
};

class CFakeConnection final : public IHidConnection {
public:
    CFakeConnection(FakeInterface interface, std::shared_ptr<FakeLog> log)
        : m_interface(std::move(interface)), m_log(std::move(log))
    {
        m_log->live.insert(m_interface.path);
    }
    ~CFakeConnection() override { m_log->live.erase(m_interface.path); }

    bool GetAttributes(HidAttributes& attributes) override
    {
        if (!m_interface.attributes)
            return false;
        attributes = *m_interface.attributes;
        return true;
    }
    bool GetCaps(HidCaps& caps) override
    {
        if (!m_interface.caps)
            return false;
        caps = *m_interface.caps;
        return true;
    }
    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        m_log->calls.push_back("write");
        m_log->lastTimeoutMs = timeoutMs;
        EXPECT_EQ(report.size(), kReportLength);
        return result;
    }
    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        m_log->calls.push_back("read");
        m_log->lastTimeoutMs = timeoutMs;
        if (result == TransferEnd::Completed)
            std::ranges::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(replyLength), buffer.begin());
        return result;
    }

    void DiscardInput() override { m_log->calls.push_back("discard"); }

    TransferEnd result = TransferEnd::Completed;
    HidReport reply{};
    // Zero by default, so a completed read delivers no bytes unless a test sets a length.
    std::size_t replyLength = 0;

private:
    FakeInterface m_interface;
    std::shared_ptr<FakeLog> m_log;
};

class CFakePlatform final : public IHidPlatform {
public:
    std::optional<CHidEnumeration> Enumerate(std::string& error) override
    {
        if (enumerationFails) {
            error = "the fake can't list";
            return std::nullopt;
        }
        CHidEnumeration present;
        for (const FakeInterface& interface : interfaces) {
            if (interface.pathReadable)
                present.Add({interface.path, interface.peek, "", ""});
            else
                present.EndSearchHere();
        }
        return present;
    }
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        log->opened.push_back(path);
        const auto it = std::ranges::find(interfaces, path, &FakeInterface::path);
        if (it == interfaces.end() || it->openError != OpenError::None) {
            error = it == interfaces.end() ? OpenError::Other : it->openError;
            return nullptr;
        }
        error = OpenError::None;
        auto connection = std::make_unique<CFakeConnection>(*it, log);
        lastConnection = connection.get();
        return connection;
    }

    std::vector<FakeInterface> interfaces;
    bool enumerationFails = false;
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    CFakeConnection* lastConnection = nullptr;
};

// Sets just the path; the defaults of FakeInterface already give readable attributes with the
// expected ids, readable caps and an open that succeeds.
FakeInterface Matching(std::string path)
{
    FakeInterface interface;
    interface.path = std::move(path);
    return interface;
}

// Opens and reads normally but has a different vendor and product id, so the search has to open
// it, compare the ids and close it again.
FakeInterface Other(std::string path)
{
    FakeInterface interface = Matching(std::move(path));
    interface.attributes = HidAttributes{0x046D, 0xC52B};
    return interface;
}

// `opened` shows where the search stopped as well as its order, and `kept` stays empty when
// nothing is found. The ids come before `found`, so a row has to spell them out even when they
// equal the defaults.
struct SearchCase {
    const char* name;
    std::vector<FakeInterface> interfaces;
    std::uint32_t vendorId = kVid;
    std::uint32_t productId = kPid;
    bool found;
    std::string kept;                    // the path whose connection stays open
    std::vector<std::string> opened;     // every Open attempt, in order
};

// GoogleTest finds this overload by argument lookup and prints the case name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy and returns it, so a row can be written as one expression. `change` has to
// take its argument by reference, or its edit is lost.
FakeInterface With(FakeInterface interface, auto change)
{
    change(interface);
    return interface;
}

std::vector<SearchCase> SearchCases()
{
    return {
        {"FirstOfTwoMatchesWins", {Other("a"), Matching("b"), Matching("c")}, kVid, kPid, true, "b", {"a", "b"}},
        {"CapsFailureIsSkipped",
         {With(Matching("a"), [](auto& i) { i.caps.reset(); }), Matching("b")}, kVid, kPid, true, "b", {"a", "b"}},
        {"AttributesFailureIsSkipped",
         {With(Matching("a"), [](auto& i) { i.attributes.reset(); }), Matching("b")}, kVid, kPid, true, "b", {"a", "b"}},
        {"SameVendorOtherProductIsSkipped",
         {With(Matching("a"), [](auto& i) { i.attributes->productId = 2; }), Matching("b")}, kVid, kPid, true, "b",
         {"a", "b"}},
        {"UnopenableIsSkipped",
         {With(Matching("a"), [](auto& i) { i.openError = OpenError::Other; }), Matching("b")}, kVid, kPid, true, "b",
         {"a", "b"}},
        {"UnreadablePathEndsSearch",
         {Other("a"), With(Other("b"), [](auto& i) { i.pathReadable = false; }), Matching("c")}, kVid, kPid, false, "",
         {"a"}},
        {"NothingMatches", {Other("a"), Other("b")}, kVid, kPid, false, "", {"a", "b"}},
        {"NothingPresent", {}, kVid, kPid, false, "", {}},
        {"IdsAreComparedAs32Bits", {Matching("a")}, kVid + 0x10000U, kPid, false, "", {"a"}},
        {"SecondVariantIds",
         {Matching("a"), With(Matching("b"), [](auto& i) { i.attributes->productId = 2; })}, kVid, 2, true, "b",
         {"a", "b"}},
    };
}

// The walk goes on past an interface whose path it could not read: the
// listing shows the later ones, the search ends before them.
TEST(HidEnumeration, ListsPastTheEndOfTheSearch)
{
    CHidEnumeration present;
    EXPECT_TRUE(present.Searched().empty());
    present.Add({"a", std::nullopt, "", ""});
    present.EndSearchHere();
    present.Add({"b", std::nullopt, "", ""});
    present.EndSearchHere(); // a second unreadable path changes nothing
    present.Add({"c", std::nullopt, "", ""});
    std::vector<std::string> listed;
    for (const HidInterfaceInfo& interface : present.Interfaces())
        listed.push_back(interface.path);
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(present.Searched().size(), 1U);
    EXPECT_EQ(present.Searched()[0].path, "a");
}

// Adds nothing to its base; it exists to carry the parameter type and the suite name.
class HidDeviceSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(HidDeviceSearch, OpensFirstFullMatchInOrder)
{
    const SearchCase& c = GetParam();
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = c.interfaces;
    CHIDDevice device(platform);

    EXPECT_EQ(device.Open(c.vendorId, c.productId, 1234), c.found);
    EXPECT_EQ(device.IsOpen(), c.found);
    // Checked in the failing rows too: the time-out is taken over even when no device is found.
    EXPECT_EQ(device.Timeout(), 1234U);
    EXPECT_EQ(platform->log->opened, c.opened);
    // Only the chosen device stays open; every other connection was closed.
    const std::set<std::string> expectedLive = c.found ? std::set<std::string>{c.kept} : std::set<std::string>{};
    EXPECT_EQ(platform->log->live, expectedLive);
}

// The lambda makes the case name part of the test name, so names have to be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, HidDeviceSearch, testing::ValuesIn(SearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& param) { return std::string(param.param.name); });

TEST(HidDevice, StartsClosedWithTheInitialTimeout)
{
    CHIDDevice device(std::make_shared<CFakePlatform>());
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.Timeout(), 5000U);
    EXPECT_EQ(device.InputReportLength(), 0);
    EXPECT_EQ(device.OutputReportLength(), 0);
}

TEST(HidDevice, StoresReportLengthsOfTheDeviceFound)
{
    auto platform = std::make_shared<CFakePlatform>();
    // The two lengths differ from each other and from the default 33, so swapped or unread values
    // would show.
    platform->interfaces = {With(Matching("a"), [](auto& i) { i.caps = HidCaps{65, 9}; })};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    EXPECT_EQ(device.InputReportLength(), 65);
    EXPECT_EQ(device.OutputReportLength(), 9);
}

TEST(HidDevice, FailedReopenClosesTheOpenDeviceAndKeepsTheNewTimeout)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    ASSERT_EQ(platform->log->live, std::set<std::string>{"a"});

    // The open device is not affected by this; the next Open sees the empty list because it
    // enumerates afresh.
    platform->interfaces.clear(); // the controller was unplugged
    EXPECT_FALSE(device.Open(kVid, kPid, 250));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(platform->log->live.empty());
    EXPECT_EQ(device.Timeout(), 250U);
}

TEST(HidDevice, ReopenClosesTheOldConnectionBeforeOpeningAgain)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    // The same interface is opened again: were the old connection still alive,
    // the fake would have seen two with one path and dropped one on destruction.
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    // With an old connection still alive, adding "a" again would leave the set unchanged and the
    // later removal would empty it, so this comparison would fail.
    EXPECT_EQ(platform->log->live, std::set<std::string>{"a"});
    EXPECT_EQ(platform->log->opened.size(), 2U);
}

TEST(HidDevice, UnlistableDevicesGiveFalseAndCloseTheLink)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    // The interface stays in the list, so the failure comes from the enumeration alone and not
    // from a missing device.
    platform->enumerationFails = true;
    EXPECT_FALSE(device.Open(kVid, kPid, 300));
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(platform->log->live.empty());
    EXPECT_EQ(device.Timeout(), 300U);
}

TEST(HidDevice, DestructionClosesTheConnection)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    {
        CHIDDevice device(platform);
        ASSERT_TRUE(device.Open(kVid, kPid, 100));
        ASSERT_FALSE(platform->log->live.empty());
    }
    // The log can be read after the device is gone because the test still holds the platform,
    // which shares it.
    EXPECT_TRUE(platform->log->live.empty());
}

TEST(HidDevice, RemembersOnlyAMatchingDeviceThatRefusedAccess)
{
    auto platform = std::make_shared<CFakePlatform>();
    // A refused device cannot be asked for its ids, so they have to come from `peek`. The first
    // three entries each miss one condition: the wrong ids, an error other than denied access, and
    // ids that are unknown. "controller" and "second" both meet them all, and the earlier one is
    // kept.
    platform->interfaces = {
        With(Other("keyboard"), [](auto& i) { i.openError = OpenError::AccessDenied; i.peek = HidAttributes{0x046D, 1}; }),
        With(Matching("other-error"), [](auto& i) { i.openError = OpenError::Other; i.peek = HidAttributes{kVid, kPid}; }),
        With(Matching("unknown-ids"), [](auto& i) { i.openError = OpenError::AccessDenied; }),
        With(Matching("controller"), [](auto& i) { i.openError = OpenError::AccessDenied; i.peek = HidAttributes{kVid, kPid}; }),
        With(Matching("second"), [](auto& i) { i.openError = OpenError::AccessDenied; i.peek = HidAttributes{kVid, kPid}; }),
    };
    CHIDDevice device(platform);
    EXPECT_FALSE(device.Open(kVid, kPid, 100));
    EXPECT_EQ(device.AccessDeniedPath(), "controller");

    // Another product: the refused controller is not the one asked for.
    EXPECT_FALSE(device.Open(kVid, 2, 100));
    // Checks two things: the path from the previous search is gone, and a refused device with
    // product id 1 is not reported when 2 was asked for.
    EXPECT_EQ(device.AccessDeniedPath(), "");
}

TEST(HidDevice, AccessDeniedPathIsClearedByTheNextOpen)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {
        With(Matching("a"), [](auto& i) { i.openError = OpenError::AccessDenied; i.peek = HidAttributes{kVid, kPid}; })};
    CHIDDevice device(platform);
    EXPECT_FALSE(device.Open(kVid, kPid, 100));
    ASSERT_EQ(device.AccessDeniedPath(), "a");

    // Now there is no refusal in the list, so a path still reported after this Open could come
    // just from the previous one.
    platform->interfaces = {Matching("b")}; // rights granted, device replugged
    EXPECT_TRUE(device.Open(kVid, kPid, 100));
    EXPECT_EQ(device.AccessDeniedPath(), "");
}

// Exchanges: only a time-out fails; a disconnect or an immediate failure is a
// completed wait, and the caller then looks at the (zeroed) reply.
class HidDeviceExchange : public testing::TestWithParam<std::tuple<TransferEnd, bool>> {
protected:
    // The device is opened first and the result set afterwards. Should Open fail, the fatal
    // assertion keeps the test body from running with a null connection.
    void SetUp() override
    {
        m_platform->interfaces = {Matching("a")};
        ASSERT_TRUE(m_device.Open(kVid, kPid, 777));
        m_connection = m_platform->lastConnection;
        m_connection->result = std::get<0>(GetParam());
    }

    // Has to stay declared before `m_device`, which is built from it: members are initialised in
    // the order of their declaration.
    std::shared_ptr<CFakePlatform> m_platform = std::make_shared<CFakePlatform>();
    CHIDDevice m_device{m_platform};
    CFakeConnection* m_connection = nullptr;
};

// The link says how each transfer ended, as the platform gave it; only a
// time-out ends an attempt as a write or read that failed.
TEST_P(HidDeviceExchange, WriteSaysHowItEnded)
{
    HidReport report{};
    report[1] = 0x55;
    const TransferEnd end = m_device.WriteReport(report);
    EXPECT_EQ(end, std::get<0>(GetParam()));
    EXPECT_EQ(WaitEnded(end), std::get<1>(GetParam()));
    EXPECT_EQ(m_platform->log->lastTimeoutMs, 777U);
}

TEST_P(HidDeviceExchange, ReadSaysHowItEndedAndClearsTheBuffer)
{
    HidReport buffer;
    buffer.fill(0xAA);
    const TransferEnd end = m_device.ReadReport(buffer);
    EXPECT_EQ(end, std::get<0>(GetParam()));
    EXPECT_EQ(WaitEnded(end), std::get<1>(GetParam()));
    EXPECT_EQ(m_platform->log->lastTimeoutMs, 777U);
    EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(PerTransferEnd, HidDeviceExchange,
                         testing::Values(std::tuple{TransferEnd::Completed, true}, std::tuple{TransferEnd::TimedOut, false},
                                         std::tuple{TransferEnd::Disconnected, true}, std::tuple{TransferEnd::Failed, true}));

// A reply that came after its read gave up must not answer the next report.
TEST(HidDevice, EveryWriteFirstDropsInputThatWasNotRead)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    platform->log->calls.clear();

    HidReport report{};
    ASSERT_EQ(device.WriteReport(report), TransferEnd::Completed);
    ASSERT_EQ(device.ReadReport(report), TransferEnd::Completed);
    ASSERT_EQ(device.WriteReport(report), TransferEnd::Completed);
    EXPECT_EQ(platform->log->calls, (std::vector<std::string>{"discard", "write", "read", "discard", "write"}));
}

TEST(HidDevice, ReadDeliversAShortReplyOverZeros)
{
    auto platform = std::make_shared<CFakePlatform>();
    platform->interfaces = {Matching("a")};
    CHIDDevice device(platform);
    ASSERT_TRUE(device.Open(kVid, kPid, 100));
    platform->lastConnection->reply = HidReport{0, 0x55, 0x49, 0xF4, 1, 2, 3};
    platform->lastConnection->replyLength = 3;

    HidReport buffer;
    buffer.fill(0xAA);
    ASSERT_EQ(device.ReadReport(buffer), TransferEnd::Completed);
    EXPECT_EQ(buffer, (HidReport{0, 0x55, 0x49}));
}

// "Update" can stay enabled after a "Connect" that found nothing and closed
// the link; the update must then report failed writes, not unknown replies.
TEST(HidDevice, ExchangesOnAClosedLinkFailAsWaitsThatTimedOut)
{
    CHIDDevice device(std::make_shared<CFakePlatform>());
    const TransferEnd wrote = device.WriteReport(HidReport{});
    EXPECT_EQ(wrote, TransferEnd::LinkClosed);
    EXPECT_FALSE(WaitEnded(wrote));
    HidReport buffer;
    buffer.fill(0xAA);
    const TransferEnd read = device.ReadReport(buffer);
    EXPECT_EQ(read, TransferEnd::LinkClosed);
    EXPECT_FALSE(WaitEnded(read));
    EXPECT_EQ(buffer, HidReport{});
}

} // namespace
} // namespace qx17
