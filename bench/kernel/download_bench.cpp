// qx17-bench-kernel: the updater's download against the controller behind the
// real kernel, next to a bare loop of the same exchanges on the same hidraw
// node, so that what the updater adds to the kernel's own round trip shows as a
// ratio. Runs in the test guest (scripts/kernel-bench.sh) while
// qx17-uhid-controller or qx17-usb-controller plays a healthy controller.
//
//   qx17-bench-kernel [--rounds N] [--variant 0|1] [--bus NAME]
//
// --bus names the way the controller's reports reach the kernel in the table's
// lines (default "uhid"), beside the guest's processors.
//
// Each round times four downloads of the variant's image, one after the other
// (each round starting with the next of them) and each on its own open of the
// node:
//   bare    write(), poll() and read() on the node, nothing else
//   bounded the bare loop with each write() made on a second thread that the
//           caller waits for with the time-out: the least any link must do to
//           give up on a write that the driver holds (usbhid keeps one up to
//           5 s, past any signal), so what the link's own write thread costs
//           and what is left of the link and the dialog on top of it show apart
//   link    CHIDDevice over the hidraw backend (MakeLinuxHidPlatform)
//   update  the dialog's own update worker, as the programs run it: the
//           dialog behind a window thread (CWindowThreadPort) with a window that
//           draws nothing, after a real Connect
// Every download is the one the update makes from the shipped descriptor and
// image: erase, 8192 data reports, get version and end. The figure is the time
// from the first data report's accepted reply to the last one's, that is 8191
// exchanges; for the update the link under the dialog notes them as they are
// read (the window is shown only the latest position, so its calls do not
// count the exchanges). Prints
// each round, then the medians and the ratios to the bare loop, and those as
// lines of scripts/bench.sh's table ("qx17-bench-kernel: table: ..."), with the
// bare loop's time per exchange against a full-speed link's round trip. Exit
// status 0 when every exchange was accepted, 1 otherwise, 2 for bad arguments.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dialog/updater_dialog.h"
#include "app/dialog/window_port.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"
#include "bench/common/figures.h"
#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "hid/linux/hidraw_platform.h"
#include "hid/linux/unique_fd.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"
#include "tests/support/recording_window.h"

namespace {

using namespace qx17;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "qx17-bench-kernel";
// A device without report IDs: its input reports arrive without the ID byte.
constexpr std::size_t kInputReportBytes = kReportLength - 1;

struct Options {
    int rounds = 3;
    int variant = 0;
    std::string bus = "uhid";
};

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
            if (options.rounds < 1 || options.rounds > 100)
                return std::nullopt;
        } else if (arg == "--bus" && i + 1 < argc) {
            options.bus = argv[++i];
        } else if (arg == "--variant" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            if (value != "0" && value != "1")
                return std::nullopt;
            options.variant = value == "1" ? 1 : 0;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Milliseconds between the first and the last data reply, or nothing when the
// download failed.
using Timing = std::optional<double>;

double Milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// The download of one variant as the update worker makes it, from the shipped
// descriptor and image, its reports built once with the protocol's builders.
struct Download {
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    // The descriptor's time-out: for the bare loop a guard against a controller
    // that stops answering, not a figure.
    int timeoutMs = 0;
    BootReport erase = BuildCommandReport(BootCommand::Erase);
    BootReport version = BuildCommandReport(BootCommand::GetVersion);
    BootReport end = BuildCommandReport(BootCommand::End);
    std::vector<BootReport> data;
};

std::optional<Download> PrepareDownload(DeviceVariant variant)
{
    const CResourceStore& store = CResourceStore::Embedded();
    CDescriptorTable table;
    CBinBuffer image;
    const LogSink ignore = [](const std::wstring&) {};
    const auto index = static_cast<std::size_t>(variant);
    if (!LoadDescriptor(store, variant, table, ignore) || !LoadBinImage(store, variant, image, ignore)
        || table.m_sections[index].size() != 1)
        return std::nullopt;
    const BinSection& section = table.m_sections[index][0];
    if (std::uint64_t{section.binStartAddr} + section.size > static_cast<std::uint64_t>(image.Size())
        || section.size % kDataPayloadLength != 0)
        return std::nullopt;

    Download download;
    download.vendorId = table.m_nVid[index];
    download.productId = table.m_nPid[index];
    download.timeoutMs = table.m_nTimeout[index];
    std::uint16_t block = 0;
    for (std::uint32_t offset = 0; offset < section.size; offset += kDataPayloadLength) {
        const std::span<const std::uint8_t, kDataPayloadLength> payload(image.Data() + section.binStartAddr + offset,
                                                                        kDataPayloadLength);
        download.data.push_back(BuildDataReport(section.mcuStartAddr + offset, block, payload));
        block = NextBlockNumber(block, table.m_nBlockCount[index]);
    }
    return download;
}

// The controller's node, found as the updater finds it but not opened here.
std::optional<std::string> FindNode(IHidPlatform& platform, const Download& download)
{
    std::string error;
    const std::optional<CHidEnumeration> present = platform.Enumerate(error);
    if (!present)
        return std::nullopt;
    for (const HidInterfaceInfo& interface : present->Searched()) {
        if (interface.attributes && interface.attributes->vendorId == download.vendorId
            && interface.attributes->productId == download.productId)
            return interface.path;
    }
    return std::nullopt;
}

// Times the download made through `exchange(report, command)`, which sends one
// report and tells whether its reply accepted it.
template <typename Exchange>
Timing TimeDownload(const Download& download, Exchange exchange)
{
    if (!exchange(download.erase, BootCommand::Erase))
        return std::nullopt;
    Clock::time_point first;
    for (std::size_t i = 0; i < download.data.size(); ++i) {
        if (!exchange(download.data[i], BootCommand::Data))
            return std::nullopt;
        if (i == 0)
            first = Clock::now();
    }
    const Clock::time_point last = Clock::now();
    if (!exchange(download.version, BootCommand::GetVersion) || !exchange(download.end, BootCommand::End))
        return std::nullopt;
    return Milliseconds(last - first);
}

// --- bare --------------------------------------------------------------------------

// The reply to a report just written, with no layer of ours in between: the
// reply comes without an ID byte.
bool BareReply(int fd, BootCommand command, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1)
        return false;
    BootReport reply{};
    if (::read(fd, reply.data() + 1, kInputReportBytes) <= 0)
        return false;
    return ClassifyReply(command, reply) == ReplyStatus::Accepted;
}

// The report's ID byte goes to hidraw as it wants it.
Timing BareDownload(const std::string& node, const Download& download)
{
    const CUniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.IsValid())
        return std::nullopt;
    return TimeDownload(download, [&fd, &download](const BootReport& report, BootCommand command) {
        return ::write(fd.Get(), report.data(), report.size()) == static_cast<ssize_t>(report.size())
            && BareReply(fd.Get(), command, download.timeoutMs);
    });
}

// --- bounded -----------------------------------------------------------------------

// A thread that makes one write() at a time for a caller that waits no longer
// than its time-out; nothing else, so that it costs the two thread switches
// per report that bounding a held write takes and no more.
class CBareWriteThread {
public:
    explicit CBareWriteThread(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}
    ~CBareWriteThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CBareWriteThread(const CBareWriteThread&) = delete;
    CBareWriteThread& operator=(const CBareWriteThread&) = delete;

    // True when the whole report was written before the time-out.
    bool Write(const BootReport& report, int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        m_report = &report;
        m_bDone = false;
        m_changed.notify_all();
        // A held write makes the round fail; the destructor waits for it.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bDone; })
            && m_written == static_cast<ssize_t>(report.size());
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_bStop || m_report != nullptr; });
            if (m_report == nullptr)
                return;
            const BootReport& report = *m_report;
            lock.unlock();
            const ssize_t written = ::write(m_fd, report.data(), report.size());
            lock.lock();
            m_written = written;
            m_report = nullptr;
            m_bDone = true;
            m_changed.notify_all();
        }
    }

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const BootReport* m_report = nullptr; // the report to write; guarded by m_mutex, as is all below
    ssize_t m_written = 0;
    bool m_bDone = false;
    bool m_bStop = false;
    std::thread m_thread;
};

Timing BoundedDownload(const std::string& node, const Download& download)
{
    const CUniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.IsValid())
        return std::nullopt;
    CBareWriteThread writer(fd.Get());
    return TimeDownload(download, [&](const BootReport& report, BootCommand command) {
        return writer.Write(report, download.timeoutMs) && BareReply(fd.Get(), command, download.timeoutMs);
    });
}

// --- link --------------------------------------------------------------------------

Timing LinkDownload(const std::shared_ptr<IHidPlatform>& platform, const Download& download)
{
    CHIDDevice device(platform);
    if (!device.Open(download.vendorId, download.productId, static_cast<std::uint32_t>(download.timeoutMs)))
        return std::nullopt;
    return TimeDownload(download, [&device](const BootReport& report, BootCommand command) {
        BootReport reply{};
        return device.WriteReport(report) == TransferEnd::Completed && device.ReadReport(reply) == TransferEnd::Completed
            && ClassifyReply(command, reply) == ReplyStatus::Accepted;
    });
}

// --- update ------------------------------------------------------------------------

// The platform the update runs on, with a note of when the reply to each data
// report was read: the update is timed by its own exchanges, as the bare loop
// and the link are. Read once the worker has been joined.
struct DataReplies {
    std::size_t count = 0;
    Clock::time_point first;
    Clock::time_point last;

    double Milliseconds() const { return ::Milliseconds(last - first); }
};

class CTimedConnection final : public IHidConnection {
public:
    CTimedConnection(std::unique_ptr<IHidConnection> connection, DataReplies& replies)
        : m_connection(std::move(connection)), m_replies(replies)
    {
    }

    bool GetAttributes(HidAttributes& attributes) override { return m_connection->GetAttributes(attributes); }
    bool GetCaps(HidCaps& caps) override { return m_connection->GetCaps(caps); }
    TransferEnd Write(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override
    {
        m_bDataWritten = report.size() > bootframe::kCodeOffset
            && report[bootframe::kCodeOffset] == static_cast<std::uint8_t>(BootCommand::Data);
        return m_connection->Write(report, timeoutMs);
    }
    TransferEnd Read(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs) override
    {
        const TransferEnd result = m_connection->Read(buffer, timeoutMs);
        if (result == TransferEnd::Completed && m_bDataWritten) {
            const Clock::time_point now = Clock::now();
            if (m_replies.count++ == 0)
                m_replies.first = now;
            m_replies.last = now;
        }
        return result;
    }
    void DiscardInput() override { m_connection->DiscardInput(); }

private:
    std::unique_ptr<IHidConnection> m_connection;
    DataReplies& m_replies;
    bool m_bDataWritten = false;
};

class CTimedPlatform final : public IHidPlatform {
public:
    explicit CTimedPlatform(std::shared_ptr<IHidPlatform> platform) : m_platform(std::move(platform)) {}

    std::optional<CHidEnumeration> Enumerate(std::string& error) override { return m_platform->Enumerate(error); }
    std::unique_ptr<IHidConnection> Open(const std::string& path, OpenError& error) override
    {
        std::unique_ptr<IHidConnection> connection = m_platform->Open(path, error);
        if (!connection)
            return nullptr;
        return std::make_unique<CTimedConnection>(std::move(connection), m_replies);
    }

    const DataReplies& Replies() const { return m_replies; }

private:
    std::shared_ptr<IHidPlatform> m_platform;
    DataReplies m_replies;
};

// A window that shows nothing and keeps the log for a failure.
class CSilentWindow final : public test::CRecordingWindow {
public:
    const std::vector<std::wstring>& Log() const { return m_log; }

protected:
    void Record(const test::WindowCall& call) override
    {
        if (call.kind == test::CallKind::Log)
            m_log.push_back(call.text);
        else if (call.kind == test::CallKind::Box)
            m_log.push_back(L"box: " + call.text);
    }

private:
    std::vector<std::wstring> m_log;
};

void PrintLog(const CSilentWindow& window)
{
    for (const std::wstring& line : window.Log())
        std::fprintf(stderr, "%s:   %ls\n", kProgram, line.c_str());
}

Timing UpdateDownload(const std::shared_ptr<IHidPlatform>& platform, std::size_t dataReports)
{
    CWindowThread loop;
    CSilentWindow silent;
    CWindowThreadPort window(silent, loop);
    const auto timed = std::make_shared<CTimedPlatform>(platform);
    // The pause before the completion comes after the timed span; the bench
    // has no use for it.
    DialogTimings timings;
    timings.completionPauseMs = 0;
    CQX17UpdaterDlg dialog(window, timed, CResourceStore::Embedded(), timings);
    window.SetTimerHandler([&dialog](int id) { dialog.OnTimer(id); });
    if (!dialog.OnInitDialog({kProgram})) {
        PrintLog(silent);
        return std::nullopt;
    }
    dialog.OnBnClickedConnect();
    if (!dialog.Session().LastConnect().updatePossible) {
        PrintLog(silent);
        return std::nullopt;
    }
    dialog.OnBnClickedUpdate();
    loop.RunUntil([&] { return !dialog.WorkerRunning() && !window.IsTimerRunning(0); });
    dialog.WaitForWorker();
    if (dialog.LastUpdateOutcome() != UpdateOutcome::Completed || timed->Replies().count != dataReports) {
        PrintLog(silent);
        return std::nullopt;
    }
    return timed->Replies().Milliseconds();
}

// --- the rounds --------------------------------------------------------------------

double MicrosecondsEach(double milliseconds, std::size_t exchanges)
{
    return milliseconds * 1000.0 / static_cast<double>(exchanges);
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--rounds 1..100] [--variant 0|1] [--bus NAME]\n", kProgram);
        return 2;
    }
    const std::optional<Download> download = PrepareDownload(options->variant);
    if (!download || download->data.size() < 2) {
        std::fprintf(stderr, "%s: the variant's descriptor or image is not embedded as shipped\n", kProgram);
        return 1;
    }
    const std::size_t timed = download->data.size() - 1;

    const std::shared_ptr<IHidPlatform> platform = MakeLinuxHidPlatform();
    const std::optional<std::string> node = FindNode(*platform, *download);
    if (!node) {
        std::fprintf(stderr, "%s: no controller %04X:%04X\n", kProgram, download->vendorId, download->productId);
        return 1;
    }
    std::printf("%s: %s, %zu data exchanges timed per download (first data reply to last)\n", kProgram,
                node->c_str(), timed);

    std::vector<double> bare;
    std::vector<double> bounded;
    std::vector<double> link;
    std::vector<double> update;
    constexpr int kKinds = 4;
    for (int round = 1; round <= options->rounds; ++round) {
        // Each round starts with another of the four, so that none of them
        // always runs first after a pause or last before one.
        Timing b;
        Timing w;
        Timing l;
        Timing u;
        for (int turn = 0; turn < kKinds; ++turn) {
            switch ((round - 1 + turn) % kKinds) {
            case 0:
                b = BareDownload(*node, *download);
                break;
            case 1:
                w = BoundedDownload(*node, *download);
                break;
            case 2:
                l = LinkDownload(platform, *download);
                break;
            default:
                u = UpdateDownload(platform, download->data.size());
                break;
            }
        }
        if (!b || !w || !l || !u) {
            std::fprintf(stderr, "%s: round %d: a download failed (bare %s, bounded %s, link %s, update %s)\n",
                         kProgram, round, b ? "ok" : "failed", w ? "ok" : "failed", l ? "ok" : "failed",
                         u ? "ok" : "failed");
            return 1;
        }
        bare.push_back(*b);
        bounded.push_back(*w);
        link.push_back(*l);
        update.push_back(*u);
        std::printf("%s: round %d: bare %.1f ms (%.0f us each), bounded %.1f ms (%.0f us), link %.1f ms (%.0f us), "
                    "update %.1f ms (%.0f us)\n",
                    kProgram, round, *b, MicrosecondsEach(*b, timed), *w, MicrosecondsEach(*w, timed), *l,
                    MicrosecondsEach(*l, timed), *u, MicrosecondsEach(*u, timed));
        std::fflush(stdout);
    }
    const double b = bench::Median(bare);
    const double w = bench::Median(bounded);
    const double l = bench::Median(link);
    const double u = bench::Median(update);
    std::printf("%s: median of %d: bare %.1f ms, bounded %.1f ms, link %.1f ms, update %.1f ms; "
                "bounded/bare %.2f, link/bare %.2f, update/bare %.2f, update/bounded %.2f\n",
                kProgram, options->rounds, b, w, l, u, w / b, l / b, u / b, u / w);
    const std::string bareFigure = bench::FormatSeconds(b / 1e3);
    const std::string boundedFigure = bench::FormatSeconds(w / 1e3);
    // Every line names the guest it was measured in: the way to the kernel
    // and the emulated processors, which change the figures more than anything.
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const std::string guest = "real kernel, " + options->bus + ", " + std::to_string(processors)
        + (processors == 1 ? " processor" : " processors");
    const auto tableLine = [&guest](const std::string& what, const std::string& detail, double figureMs,
                                    const std::string& against, double ratio) {
        const std::string line = what + " (" + guest + (detail.empty() ? "" : ": " + detail) + ")";
        std::printf("%s: table: %s\n", kProgram,
                    bench::TableLine(line, bench::FormatSeconds(figureMs / 1e3), against, ratio).c_str());
    };
    tableLine("update/bare", "", u, bareFigure, u / b);
    tableLine("link/bare", "CHIDDevice alone", l, bareFigure, l / b);
    tableLine("bounded/bare", "bare loop, writes on a thread", w, bareFigure, w / b);
    tableLine("update/bounded", "", u, boundedFigure, u / w);
    tableLine("link/bounded", "", l, boundedFigure, l / w);
    // A full-speed interrupt endpoint polled every frame: 1 ms for the report
    // out, 1 ms for the reply back.
    constexpr double kFullSpeedRoundTripMs = 2.0;
    const double exchangeMs = b / static_cast<double>(timed);
    tableLine("one exchange/full-speed round trip", "bare loop", exchangeMs,
              "full speed " + bench::FormatSeconds(kFullSpeedRoundTripMs / 1e3), exchangeMs / kFullSpeedRoundTripMs);
    return 0;
}
