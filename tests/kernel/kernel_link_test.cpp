// The updater's link (CHIDDevice over the hidraw backend) against the simulated
// controller played through /dev/uhid: every report crosses the kernel's HID
// core and a real /dev/hidrawN. Runs inside the test guest (scripts/kernel-test.sh),
// where uhid is loaded; the controller runs as a separate process.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "hid/linux/hidraw_platform.h"
#include "sim/sim_controller.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"
#include "resources/variant_resources.h"
#include "tests/kernel/boot_loader_play.h"
#include "tests/kernel/controller_process.h"
#include "tests/kernel/uhid_device.h"

namespace qx17 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kVendorId = kSimVendorId;
constexpr std::uint32_t kProductId[2] = {kSimProductId[0], kSimProductId[1]};
// Generous: the guest runs in software emulation on a shared machine.
constexpr auto kReadyLimit = std::chrono::seconds(20);
constexpr auto kNodeLimit = std::chrono::seconds(10);

// A file under /tmp that is removed with the object.
class CTempFile {
public:
    explicit CTempFile(const std::string& contents = {})
    {
        char name[] = "/tmp/qx17-kernel-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            m_strPath = name;
            if (!contents.empty() && ::write(fd, contents.data(), contents.size()) < 0)
                m_strPath.clear();
            ::close(fd);
        }
    }
    ~CTempFile()
    {
        if (!m_strPath.empty())
            ::unlink(m_strPath.c_str());
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KernelLinkTest : public ::testing::Test {
protected:
    // Starts the controller with `script` and opens it through the real backend
    // with the given time-out.
    void StartController(const std::string& script, std::uint32_t timeoutMs, int variant = 0)
    {
        m_script = std::make_unique<CTempFile>(script);
        ASSERT_FALSE(m_script->Path().empty()) << "cannot write a fault script under /tmp";
        m_process = std::make_unique<CControllerProcess>(
            ControllerProgramPath(), std::vector<std::string>{"--script", m_script->Path(), "--variant",
                                                              std::to_string(variant), "--flash-out",
                                                              m_flashOut.Path()});
        ASSERT_TRUE(m_process->Started());
        ASSERT_TRUE(m_process->WaitReady(kReadyLimit)) << "the controller did not come up (is uhid loaded?)";
        // The hidraw node follows the device's start by a moment.
        const auto deadline = Clock::now() + kNodeLimit;
        while (!m_device.Open(kVendorId, kProductId[variant], timeoutMs) && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_TRUE(m_device.IsOpen()) << "no hidraw node for the controller";
    }

    // One exchange as the updater makes it: write, then read the reply.
    ReplyStatus Exchange(BootCommand command, const BootReport& report, BootReport& reply)
    {
        EXPECT_EQ(m_device.WriteReport(report), TransferEnd::Completed);
        EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::Completed);
        return ClassifyReply(command, reply);
    }

    // Ends the controller and returns the flash it was left with.
    std::vector<std::uint8_t> FinishAndReadFlash()
    {
        m_device.Close();
        EXPECT_EQ(m_process->Finish(), 0);
        return ReadWholeFile(m_flashOut.Path());
    }

    CTempFile m_flashOut;
    std::unique_ptr<CTempFile> m_script;
    std::unique_ptr<CControllerProcess> m_process;
    CHIDDevice m_device{MakeLinuxHidPlatform()};
};

TEST_F(KernelLinkTest, StartCodeIsAnsweredWithTheVersion)
{
    ASSERT_NO_FATAL_FAILURE(StartController("", 2000));
    // The report descriptor's 32-byte reports, plus the report ID byte.
    EXPECT_EQ(m_device.InputReportLength(), 33);
    EXPECT_EQ(m_device.OutputReportLength(), 33);

    BootReport reply{};
    ASSERT_EQ(Exchange(BootCommand::Start, BuildCommandReport(BootCommand::Start), reply), ReplyStatus::Accepted);
    const std::vector<std::uint8_t> frame(reply.begin() + 1, reply.begin() + 6);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{0x55, 0x49, 0xF4, 0x01, 0x25}));
}

TEST_F(KernelLinkTest, OpenTellsTheVariantsApartByProductId)
{
    ASSERT_NO_FATAL_FAILURE(StartController("", 2000, 1));
    EXPECT_FALSE(m_device.Open(kVendorId, kProductId[0], 2000));
    EXPECT_TRUE(m_device.Open(kVendorId, kProductId[1], 2000));
}

// Replies that the controller gets wrong, as the updater sees them through the
// kernel. A whole report arrives as sent, bad header and all. A report shorter
// than the descriptor declares never reaches hidraw: the HID core drops it ("Event
// data for report 0 was too short"), so on Linux a short reply reads as silence.
struct FaultyReplyCase {
    const char* script;
    bool arrives;
    ReplyStatus status;                     // when it arrives
    std::vector<std::uint8_t> leadingBytes; // reply bytes 0 onward, when it arrives

    friend void PrintTo(const FaultyReplyCase& c, std::ostream* out) { *out << '"' << c.script << '"'; }
};

class KernelFaultyReplyTest : public KernelLinkTest, public ::testing::WithParamInterface<FaultyReplyCase> {};

TEST_P(KernelFaultyReplyTest, ReplyReachesTheLinkAsTheKernelPassesItOn)
{
    const FaultyReplyCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartController(c.script, 500));
    ASSERT_EQ(m_device.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    BootReport reply{};
    ASSERT_EQ(WaitEnded(m_device.ReadReport(reply)), c.arrives);
    if (!c.arrives) {
        EXPECT_EQ(reply, BootReport{});
        return;
    }
    EXPECT_EQ(ClassifyReply(BootCommand::Start, reply), c.status);
    EXPECT_TRUE(std::equal(c.leadingBytes.begin(), c.leadingBytes.end(), reply.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KernelFaultyReplyTest,
    ::testing::Values(FaultyReplyCase{"start refuse", true, ReplyStatus::Refused, {0x00, 0x55, 0x49, 0xE4, 0x00}},
                      FaultyReplyCase{"start garbage", true, ReplyStatus::Unknown, {0x00}},
                      FaultyReplyCase{"start short", false, ReplyStatus::Unknown, {}},
                      FaultyReplyCase{"start short 32", false, ReplyStatus::Unknown, {}}));

TEST_F(KernelLinkTest, SilentControllerTimesOutNoEarlierThanTheTimeOut)
{
    constexpr std::uint32_t kTimeoutMs = 1000;
    ASSERT_NO_FATAL_FAILURE(StartController("start silent", kTimeoutMs));
    ASSERT_EQ(m_device.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);

    BootReport reply{};
    reply.fill(0xAA);
    const auto started = Clock::now();
    EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::TimedOut);
    EXPECT_GE(Clock::now() - started, milliseconds(kTimeoutMs));
    EXPECT_EQ(reply, BootReport{});

    // The link stays usable: the next attempt is answered.
    EXPECT_EQ(Exchange(BootCommand::Start, BuildCommandReport(BootCommand::Start), reply), ReplyStatus::Accepted);
}

TEST_F(KernelLinkTest, LateReplyStaysQueuedForTheNextRead)
{
    ASSERT_NO_FATAL_FAILURE(StartController("start late 1500", 1000));
    ASSERT_EQ(m_device.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed);
    BootReport reply{};
    EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::TimedOut);
    // The reply that came after the reader gave up is what the next read gets.
    EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::Completed);
    EXPECT_EQ(ClassifyReply(BootCommand::Start, reply), ReplyStatus::Accepted);
}

TEST_F(KernelLinkTest, VanishingControllerEndsTheWaitWithoutTimeOut)
{
    // A time-out far beyond the test's own run, so that a wait that ended by it
    // could not pass unnoticed.
    ASSERT_NO_FATAL_FAILURE(StartController("erase vanish", 60000));
    BootReport reply{};
    ASSERT_EQ(Exchange(BootCommand::Start, BuildCommandReport(BootCommand::Start), reply), ReplyStatus::Accepted);

    // The erase code reaches the controller, which leaves the bus instead of
    // answering: the read ends as a disconnect, a wait that ended before its
    // time-out, with nothing in the buffer.
    const auto started = Clock::now();
    EXPECT_EQ(m_device.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Completed);
    reply.fill(0xAA);
    EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::Disconnected);
    EXPECT_EQ(reply, BootReport{});
    EXPECT_EQ(ClassifyReply(BootCommand::Erase, reply), ReplyStatus::Unknown);

    // Later exchanges on the stale handle end at once as disconnects too, and
    // the controller no longer enumerates.
    EXPECT_EQ(m_device.WriteReport(BuildCommandReport(BootCommand::Erase)), TransferEnd::Disconnected);
    EXPECT_EQ(m_device.ReadReport(reply), TransferEnd::Disconnected);
    EXPECT_LT(Clock::now() - started, milliseconds(60000));
    EXPECT_FALSE(m_device.Open(kVendorId, kProductId[0], 1000));
}

// A whole download of the shipped image through the kernel: every report must
// reach the boot loader intact (it checks each address, block number and
// checksum), and the flash must end up holding the image.
TEST_F(KernelLinkTest, WholeImageArrivesIntact)
{
    const CResourceStore& resources = CResourceStore::Embedded();
    CDescriptorTable table;
    ASSERT_TRUE(LoadDescriptor(resources, 0, table, [](const std::wstring&) {}));
    const CResourceStore::Entry* entry = resources.Find(kResourceTypeBin, kVariantResourceIds[0].image);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->bytes.has_value());
    const std::vector<std::uint8_t> image(entry->bytes->begin(), entry->bytes->end());

    ASSERT_NO_FATAL_FAILURE(StartController("", static_cast<std::uint32_t>(table.m_nTimeout[0])));
    BootReport reply{};
    ASSERT_EQ(Exchange(BootCommand::Erase, BuildCommandReport(BootCommand::Erase), reply), ReplyStatus::Accepted);

    std::size_t exchanges = 0;
    std::size_t accepted = 0;
    const auto started = Clock::now();
    for (const BinSection& section : table.m_sections[0]) {
        ASSERT_LE(std::size_t{section.binStartAddr} + section.size, image.size());
        std::uint16_t block = 0;
        for (std::uint32_t offset = 0; offset + kDataPayloadLength <= section.size; offset += kDataPayloadLength) {
            const std::span<const std::uint8_t, kDataPayloadLength> payload(
                image.data() + section.binStartAddr + offset, kDataPayloadLength);
            const BootReport report = BuildDataReport(section.mcuStartAddr + offset, block, payload);
            ++exchanges;
            if (Exchange(BootCommand::Data, report, reply) == ReplyStatus::Accepted)
                ++accepted;
            block = NextBlockNumber(block, table.m_nBlockCount[0]);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(accepted, exchanges);
    EXPECT_GE(exchanges, 4096u);
    std::printf("kernel link: %zu data round trips in %.3f s, %.0f round trips/s\n", exchanges, seconds,
                static_cast<double>(exchanges) / seconds);
    RecordProperty("round_trips", static_cast<int>(exchanges));
    RecordProperty("round_trips_per_second", static_cast<int>(static_cast<double>(exchanges) / seconds));

    ASSERT_EQ(Exchange(BootCommand::GetVersion, BuildCommandReport(BootCommand::GetVersion), reply),
              ReplyStatus::Accepted);
    const std::vector<std::uint8_t> version = ExtractVersionBytes(reply, table.m_sections[0]);
    ASSERT_EQ(Exchange(BootCommand::End, BuildCommandReport(BootCommand::End), reply), ReplyStatus::Accepted);

    const std::vector<std::uint8_t> flash = FinishAndReadFlash();
    ASSERT_EQ(flash.size(), image.size());
    EXPECT_TRUE(flash == image) << "the flash differs from the image at byte "
                                << (std::mismatch(flash.begin(), flash.end(), image.begin()).first - flash.begin());
    // The version read back is the image's own, read from the new flash.
    std::vector<std::uint8_t> expectedVersion;
    for (const BinSection& section : table.m_sections[0]) {
        if (section.verLen > 0)
            expectedVersion.insert(expectedVersion.end(), image.begin() + section.verAddr,
                                   image.begin() + section.verAddr + section.verLen);
    }
    EXPECT_EQ(version, expectedVersion);
}

// ------------------------------------------- a device that takes no output reports
//
// Here the test plays the device itself through /dev/uhid, and reads none of the
// events that carry output reports to it, as a controller whose firmware hangs
// would. An output report reaches a uhid device in one of two ways: as uhid's
// output event, which the kernel queues and forgets, or as a SET_REPORT request,
// for whose answer the kernel waits up to 5 s, as usbhid waits for the USB
// transfer of an output report. The guest loads usbhid with a quirk that makes
// kHeldProductId's output reports go the second way (tests/kernel/CMakeLists.txt).

constexpr std::uint16_t kQueuedProductId = 0x0F0E;
constexpr std::uint16_t kHeldProductId = 0x0F0F;
// How long uhid waits for the answer to a SET_REPORT (drivers/hid/uhid.c).
constexpr auto kUhidRequestWait = std::chrono::seconds(5);

class CUnresponsiveDevice {
public:
    explicit CUnresponsiveDevice(std::uint16_t productId)
    {
        if (!m_device.IsOpen()
            || !m_device.Create({"QX17 unresponsive device", BUS_USB, kSimVendorId, productId},
                                BootLoaderReportDescriptor()))
            return;
        // The kernel starts the device on its own time; only then is it on the bus.
        const auto deadline = Clock::now() + kReadyLimit;
        while (!m_bStarted && Clock::now() < deadline) {
            for (const uhid_event& event : TakeEvents(milliseconds(100)))
                m_bStarted = m_bStarted || event.type == UHID_START;
        }
    }

    bool Started() const { return m_bStarted; }
    std::string Error() const { return m_device.Error(); }
    CUhidDevice& Device() { return m_device; }

    // The events that are waiting, waiting at most `wait` for the first.
    std::vector<uhid_event> TakeEvents(milliseconds wait = milliseconds(0))
    {
        std::vector<uhid_event> events;
        pollfd entry{m_device.Fd(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0)
            return events;
        for (uhid_event event{}; m_device.ReadEvent(event) == UhidRead::Event; event = {})
            events.push_back(event);
        return events;
    }

private:
    CUhidDevice m_device;
    bool m_bStarted = false;
};

bool OpenWhenListed(CHIDDevice& link, std::uint16_t productId, std::uint32_t timeoutMs)
{
    const auto deadline = Clock::now() + kNodeLimit;
    while (!link.Open(kVendorId, productId, timeoutMs) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    return link.IsOpen();
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// uhid's own way: every write returns at once, whether the device takes the
// report or not; once its queue is full, uhid drops reports ("Output queue is
// full" in the kernel log). The reply never comes, so the read times out.
TEST(KernelUnresponsiveDevice, UnreadOutputEventsNeverHoldAWrite)
{
    CUnresponsiveDevice device(kQueuedProductId);
    ASSERT_TRUE(device.Started()) << device.Error();
    CHIDDevice link(MakeLinuxHidPlatform());
    ASSERT_TRUE(OpenWhenListed(link, kQueuedProductId, 500));

    constexpr int kWrites = 40; // more than uhid's queue of 32 events holds
    Clock::duration longest{};
    for (int i = 0; i < kWrites; ++i) {
        const auto started = Clock::now();
        EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::Start)), TransferEnd::Completed) << "write " << i;
        longest = std::max(longest, Clock::now() - started);
    }
    BootReport reply{};
    EXPECT_EQ(link.ReadReport(reply), TransferEnd::TimedOut);

    const std::vector<uhid_event> events = device.TakeEvents();
    const auto outputs = std::count_if(events.begin(), events.end(),
                                       [](const uhid_event& event) { return event.type == UHID_OUTPUT; });
    std::printf("unread output events: %d writes, the longest took %.3f ms; uhid kept %d reports and dropped %d\n",
                kWrites, Milliseconds(longest), static_cast<int>(outputs), kWrites - static_cast<int>(outputs));
    EXPECT_GT(outputs, 0);
    EXPECT_LT(outputs, kWrites);
}

// The way of usbhid: the kernel keeps the write until the device has taken the
// report or its own time-out (5 s) has passed, longer than the link's. The
// link gives up at its time-out, and the kernel's write goes on with a copy of
// the report that the caller can no longer reach; a later write waits for it
// before it starts its own, so that no report is sent on top of one the kernel
// still holds.
TEST(KernelUnresponsiveDevice, AWriteTheKernelHoldsGivesUpAtTheTimeOut)
{
    constexpr std::uint32_t kTimeoutMs = 1000;
    CUnresponsiveDevice device(kHeldProductId);
    ASSERT_TRUE(device.Started()) << device.Error();
    CHIDDevice link(MakeLinuxHidPlatform());
    ASSERT_TRUE(OpenWhenListed(link, kHeldProductId, kTimeoutMs));

    HidReport first = BuildCommandReport(BootCommand::Erase);
    const HidReport sent = first;
    const auto started = Clock::now();
    EXPECT_EQ(link.WriteReport(first), TransferEnd::TimedOut);
    const Clock::duration gaveUp = Clock::now() - started;
    first.fill(0xEE); // the caller's buffer is used again at once
    EXPECT_GE(gaveUp, milliseconds(kTimeoutMs));
    EXPECT_LT(gaveUp, kUhidRequestWait) << "the link waited for the kernel's own time-out";

    // The kernel still holds the first report: the second write starts nothing.
    const auto secondStarted = Clock::now();
    EXPECT_EQ(link.WriteReport(BuildCommandReport(BootCommand::End)), TransferEnd::TimedOut);
    const Clock::duration secondGaveUp = Clock::now() - secondStarted;
    std::vector<uhid_event> requests;
    for (const uhid_event& event : device.TakeEvents()) {
        if (event.type == UHID_SET_REPORT)
            requests.push_back(event);
    }
    ASSERT_EQ(requests.size(), 1U) << "a write was started on top of one the kernel still held";
    const std::uint8_t* data = requests[0].u.set_report.data;
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + requests[0].u.set_report.size),
              std::vector<std::uint8_t>(sent.begin(), sent.end()));

    // The device wakes up: it answers the request that is still open, and every
    // later one at once. The next write goes through.
    device.Device().AcceptSetReport(requests[0]);
    std::atomic<bool> answering{true};
    std::vector<std::vector<std::uint8_t>> later;
    std::thread responder([&] {
        while (answering) {
            for (const uhid_event& event : device.TakeEvents(milliseconds(20))) {
                if (event.type != UHID_SET_REPORT)
                    continue;
                const std::uint8_t* bytes = event.u.set_report.data;
                later.emplace_back(bytes, bytes + event.u.set_report.size);
                device.Device().AcceptSetReport(event);
            }
        }
    });
    const HidReport third = BuildCommandReport(BootCommand::Start);
    EXPECT_EQ(link.WriteReport(third), TransferEnd::Completed);
    answering = false;
    responder.join();
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0], std::vector<std::uint8_t>(third.begin(), third.end()));
    std::printf("write held by the kernel (up to %lld ms): the link gave up after %.1f ms and %.1f ms "
                "(time-out %u ms)\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(kUhidRequestWait).count()),
                Milliseconds(gaveUp), Milliseconds(secondGaveUp), kTimeoutMs);
}

} // namespace
} // namespace qx17
