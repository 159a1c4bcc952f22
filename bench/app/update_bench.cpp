// What the updater itself costs, set beside a bare loop that does the same
// work without it:
//  - a whole download (erase, 8192 data reports, get version, end) run by the
//    dialog's update worker, with its window calls carried to the window's
//    thread (the tests' recording window, or a window that does nothing), against
//    a loop that writes the same reports and reads the same replies through
//    CHIDDevice, with a controller that answers at once;
//  - the same two with a link that spends 1 ms on each transfer, as a
//    full-speed interrupt endpoint does, against the protocol's floor of
//    8192 x 2 ms;
//  - start-up: OnInitDialog against loading both descriptors and loading and
//    verifying both images directly;
//  - the update traced (a trace file, as --trace writes it, or in memory, as
//    the windows keep it) against the same update untraced, on both links,
//    each update on a fresh dialog so that each trace is one update's; and the
//    size of one whole update's trace.
// During each update a timer of 10 ms ticks on the window's thread; the longest
// gap between its ticks is how long the window was kept from its events, set
// beside the same with no update running.
// The dialog's completion pause is 0 here; the program adds its 3000 ms to the
// update's time.
//
//   qx17-bench-update [--benchmark_filter=...] [--benchmark_repetitions=n]
//                     [--benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

#include "app/dialog/updater_dialog.h"
#include "app/support/support_trace.h"
#include "app/dialog/window_thread.h"
#include "app/dialog/window_thread_port.h"
#include "bench/common/bare_download.h"
#include "bench/common/table_reporter.h"
#include "bench/common/tick_gap.h"
#include "descriptor/descriptor.h"
#include "hid/hid_device.h"
#include "sim/sim_platform.h"
#include "image/bin_buffer.h"
#include "image/bin_image.h"
#include "protocol/boot_report.h"
#include "resources/resource_store.h"
#include "tests/support/files.h"
#include "tests/support/recording_window.h"
#include "tests/support/temporary_folder.h"
#include "trace/trace_writer.h"
#include "trace/tracing_platform.h"

namespace {

using namespace qx17;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kFullSpeedTransfer{1000};
constexpr double kFloorSeconds = 8192 * 2 * 1e-3;
// A timer of the loop's own, beside the dialog's clock (ID 0).
constexpr int kTickTimerId = 1000;

// A window that keeps nothing: what is left is the dialog and the marshalling
// of its calls to the window's thread, as the console window has it.
class CNullWindow final : public test::CRecordingWindow {
public:
    Clock::time_point boxShown{};

    void MessageBox(const std::wstring&, const std::wstring&) override { boxShown = Clock::now(); }

protected:
    void Record(const test::WindowCall&) override {}
};

DialogTimings BenchTimings()
{
    DialogTimings timings;
    timings.completionPauseMs = 0;
    return timings;
}

// The dialog on the simulated controller, this thread being the window's;
// through the trace's decorator when `trace` is given, as the programs put it
// together (CQX17UpdaterApp::StartTrace).
template <typename Window>
class CUpdateRig {
public:
    explicit CUpdateRig(std::chrono::microseconds transfer, std::shared_ptr<CTraceWriter> trace = nullptr)
    {
        m_device = m_platform->AddShippedController(0);
        if (m_device)
            m_device->SetTransferTime(transfer);
        std::shared_ptr<IHidPlatform> platform = m_platform;
        if (trace) {
            trace->Header(TraceHeaderNow("qx17-bench-update"));
            auto traced = std::make_shared<CTracingPlatform>(m_platform, std::move(trace));
            m_phases = std::make_unique<CTracePhases>(traced);
            platform = std::move(traced);
        }
        m_dialog = std::make_unique<CQX17UpdaterDlg>(m_port, platform, CResourceStore::Embedded(), BenchTimings());
        if (m_phases)
            m_dialog->Session().Subscribe(*m_phases);
        m_port.SetTimerHandler([this](int id) { m_dialog->OnTimer(id); });
        m_bReady = m_device && m_dialog->OnInitDialog({"qx17-bench-update"}) && m_dialog->BinVerified();
        m_loop.SetTimer(kTickTimerId, bench::CTickGapWatch::kPeriod, [this] { m_ticks.Tick(); });
    }
    ~CUpdateRig()
    {
        m_loop.RunUntil([&] { return !m_dialog->WorkerRunning(); });
    }

    bool Ready() const { return m_bReady; }
    Window& WindowUsed() { return m_window; }

    bool Connect()
    {
        m_dialog->OnBnClickedConnect();
        return m_dialog->LastConnectOutcome() == ConnectOutcome::Connected;
    }

    struct Timing {
        double seconds;      // from the press of "Update" to the completion box
        double longestGap;   // between two ticks of the window thread's timer
    };

    // Presses "Update" and serves the worker's calls until it has returned.
    Timing Update(const std::function<Clock::time_point()>& boxShown)
    {
        m_ticks.Begin();
        const auto pressed = Clock::now();
        m_dialog->OnBnClickedUpdate();
        m_loop.RunUntil([&] { return !m_dialog->WorkerRunning(); }, std::chrono::milliseconds(1));
        m_dialog->WaitForWorker();
        m_dialog->OnTimer(0);
        const Clock::time_point shown = boxShown();
        m_loop.RunUntil([&] { return m_ticks.TickedSince(shown); }, std::chrono::milliseconds(1));
        return {std::chrono::duration<double>(shown - pressed).count(), m_ticks.End()};
    }

    bool Completed() const { return m_dialog->LastUpdateOutcome() == UpdateOutcome::Completed; }

private:
    CWindowThread m_loop;
    Window m_window;
    CWindowThreadPort m_port{m_window, m_loop};
    std::shared_ptr<CSimPlatform> m_platform = std::make_shared<CSimPlatform>();
    std::shared_ptr<CSimDevice> m_device;
    std::unique_ptr<CTracePhases> m_phases;
    std::unique_ptr<CQX17UpdaterDlg> m_dialog;
    bench::CTickGapWatch m_ticks;
    bool m_bReady = false;
};

template <typename Window>
void DialogUpdate(benchmark::State& state, std::chrono::microseconds transfer)
{
    CUpdateRig<Window> rig(transfer);
    if (!rig.Ready()) {
        state.SkipWithError("the dialog did not start");
        return;
    }
    Clock::time_point boxShown{};
    std::function<Clock::time_point()> shown;
    if constexpr (std::is_same_v<Window, test::CRecordingWindow>) {
        rig.WindowUsed().onCall = [&](const test::WindowCall& call) {
            if (call.kind == test::CallKind::Box)
                boxShown = Clock::now();
        };
        shown = [&] { return boxShown; };
    } else {
        shown = [&] { return rig.WindowUsed().boxShown; };
    }
    double longestGap = 0.0;
    for (auto _ : state) {
        if constexpr (std::is_same_v<Window, test::CRecordingWindow>) {
            rig.WindowUsed().calls.clear();
            rig.WindowUsed().log.clear();
            rig.WindowUsed().progress.clear();
        }
        if (!rig.Connect()) {
            state.SkipWithError("Connect failed");
            return;
        }
        const auto timing = rig.Update(shown);
        state.SetIterationTime(timing.seconds);
        longestGap = std::max(longestGap, timing.longestGap);
        if (!rig.Completed()) {
            state.SkipWithError("the update did not complete");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * bench::kDownloadExchanges);
    // Seconds, the longest of this run's updates.
    state.counters["tick_gap"] = longestGap;
}

void BM_UpdateRecordingWindow(benchmark::State& state)
{
    DialogUpdate<test::CRecordingWindow>(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_UpdateRecordingWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5)
    ->ComputeStatistics("max", bench::Largest);

void BM_UpdateNullWindow(benchmark::State& state)
{
    DialogUpdate<CNullWindow>(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_UpdateNullWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

void BM_BareDownload(benchmark::State& state)
{
    bench::BareDownload(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_BareDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// Only the window calls a download makes, one position per data report, posted
// from a worker thread through the port to this thread.
void BM_WindowCallsOnly(benchmark::State& state)
{
    CWindowThread loop;
    CNullWindow window;
    CWindowThreadPort port(window, loop);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int pos = 0; pos < 8192; ++pos)
                port.SetProgressPos(pos / 8);
            done.store(true);
        });
        loop.RunUntil([&] { return done.load(); }, std::chrono::milliseconds(1));
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_WindowCallsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The window thread's ticks while no update runs, for the same time as the
// updates above take in all: what the machine alone does to the gaps that the
// updates are measured by.
void BM_TicksWithoutUpdate(benchmark::State& state)
{
    CWindowThread loop;
    bench::CTickGapWatch ticks;
    loop.SetTimer(kTickTimerId, bench::CTickGapWatch::kPeriod, [&] { ticks.Tick(); });
    double longestGap = 0.0;
    for (auto _ : state) {
        ticks.Begin();
        const auto end = Clock::now() + std::chrono::milliseconds(100);
        loop.RunUntil([&] { return Clock::now() >= end && ticks.TickedSince(end); }, std::chrono::milliseconds(1));
        longestGap = std::max(longestGap, ticks.End());
    }
    state.counters["tick_gap"] = longestGap;
}
BENCHMARK(BM_TicksWithoutUpdate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->ComputeStatistics("max", bench::Largest);

// 16.4 s or more each: one iteration.
void BM_UpdateFullSpeedLink(benchmark::State& state)
{
    DialogUpdate<test::CRecordingWindow>(state, kFullSpeedTransfer);
}
BENCHMARK(BM_UpdateFullSpeedLink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_BareDownloadFullSpeedLink(benchmark::State& state)
{
    bench::BareDownload(state, kFullSpeedTransfer);
}
BENCHMARK(BM_BareDownloadFullSpeedLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Where a traced update's lines go.
enum class TraceTo { None, File, Memory };

// The size of the last whole update's trace file, for the table.
std::optional<std::uintmax_t> g_traceBytes;
std::size_t g_traceLines = 0;

// One update on a fresh dialog per iteration, so that each trace holds one
// update; untraced, the same, to be set beside it.
void FreshUpdate(benchmark::State& state, std::chrono::microseconds transfer, TraceTo to)
{
    const test::CTemporaryFolder folder("qx17-bench-trace");
    const std::filesystem::path path = folder / "update.jsonl";
    for (auto _ : state) {
        std::shared_ptr<CTraceWriter> trace;
        std::string error;
        if (to == TraceTo::File)
            trace = CTraceWriter::ToFile(path, error);
        else if (to == TraceTo::Memory)
            trace = CTraceWriter::InMemory();
        if (to != TraceTo::None && !trace) {
            state.SkipWithError(("the trace can't be written: " + error).c_str());
            return;
        }
        {
            CUpdateRig<CNullWindow> rig(transfer, trace);
            if (!rig.Ready() || !rig.Connect()) {
                state.SkipWithError("the dialog did not start or Connect failed");
                return;
            }
            state.SetIterationTime(rig.Update([&] { return rig.WindowUsed().boxShown; }).seconds);
            if (!rig.Completed()) {
                state.SkipWithError("the update did not complete");
                return;
            }
        }
        if (to == TraceTo::File) {
            trace.reset(); // the file is cut to its lines
            g_traceBytes = std::filesystem::file_size(path);
            g_traceLines = test::Lines(test::ReadFile(path)).size();
        }
    }
    state.SetItemsProcessed(state.iterations() * bench::kDownloadExchanges);
}

void BM_UpdateUntraced(benchmark::State& state)
{
    FreshUpdate(state, std::chrono::microseconds(0), TraceTo::None);
}
BENCHMARK(BM_UpdateUntraced)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

void BM_UpdateTracedToFile(benchmark::State& state)
{
    FreshUpdate(state, std::chrono::microseconds(0), TraceTo::File);
}
BENCHMARK(BM_UpdateTracedToFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

void BM_UpdateTracedInMemory(benchmark::State& state)
{
    FreshUpdate(state, std::chrono::microseconds(0), TraceTo::Memory);
}
BENCHMARK(BM_UpdateTracedInMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

// 16.4 s or more each: one iteration.
void BM_UpdateUntracedFullSpeedLink(benchmark::State& state)
{
    FreshUpdate(state, kFullSpeedTransfer, TraceTo::None);
}
BENCHMARK(BM_UpdateUntracedFullSpeedLink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_UpdateTracedFullSpeedLink(benchmark::State& state)
{
    FreshUpdate(state, kFullSpeedTransfer, TraceTo::File);
}
BENCHMARK(BM_UpdateTracedFullSpeedLink)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Start-up with a recording window: icon, both descriptors, both images and
// their verification, the progress range and the title.
void BM_StartupDialog(benchmark::State& state)
{
    CWindowThread loop;
    test::CRecordingWindow window;
    CWindowThreadPort port(window, loop);
    auto platform = std::make_shared<CSimPlatform>();
    for (auto _ : state) {
        window.calls.clear();
        window.log.clear();
        CQX17UpdaterDlg dialog(port, platform, CResourceStore::Embedded(), BenchTimings());
        if (!dialog.OnInitDialog({"qx17-bench-update"}) || !dialog.BinVerified()) {
            state.SkipWithError("start-up failed");
            return;
        }
    }
}
BENCHMARK(BM_StartupDialog)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same loads and checks, called directly.
void BM_StartupBare(benchmark::State& state)
{
    const CResourceStore& store = CResourceStore::Embedded();
    std::vector<std::wstring> lines;
    const LogSink log = [&](const std::wstring& line) { lines.push_back(line); };
    for (auto _ : state) {
        lines.clear();
        CDescriptorTable table;
        CBinBuffer images[2];
        bool ok = true;
        for (DeviceVariant variant : {0, 1}) {
            ok = ok && LoadDescriptor(store, variant, table, log) && LoadBinImage(store, variant, images[variant], log) &&
                 VerifyBinImage(images[variant], table, variant, false, log);
        }
        if (!ok) {
            state.SkipWithError("start-up failed");
            return;
        }
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_StartupBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The simulated link sleeps through each transfer; the kernel's default
    // timer slack (50 us) would add to every one of them what no USB frame
    // has. Threads started later (the update worker) inherit the setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    using Line = qx17::bench::CTableReporter::Line;
    const double period = std::chrono::duration<double>(qx17::bench::CTickGapWatch::kPeriod).count();
    qx17::bench::CTableReporter reporter({
        Line{"update/bare (recording window, instant link)", {"BM_UpdateRecordingWindow"}, {{"BM_BareDownload"}}},
        Line{"update/bare (null window, instant link)", {"BM_UpdateNullWindow"}, {{"BM_BareDownload"}}},
        Line{"8192 window calls alone/update (null window, instant link)", {"BM_WindowCallsOnly"},
             {{"BM_UpdateNullWindow"}}},
        Line{"update/floor (recording window, 1 ms link)", {"BM_UpdateFullSpeedLink"}, {}, kFloorSeconds, "floor"},
        Line{"bare/floor (1 ms link)", {"BM_BareDownloadFullSpeedLink"}, {}, kFloorSeconds, "floor"},
        Line{"update/bare (recording window, 1 ms link)", {"BM_UpdateFullSpeedLink"},
             {{"BM_BareDownloadFullSpeedLink"}}},
        Line{"start-up: OnInitDialog/bare loads and checks", {"BM_StartupDialog"}, {{"BM_StartupBare"}}},
        Line{"traced to a file/untraced (null window, instant link)", {"BM_UpdateTracedToFile"},
             {{"BM_UpdateUntraced"}}},
        Line{"traced in memory/untraced (null window, instant link)", {"BM_UpdateTracedInMemory"},
             {{"BM_UpdateUntraced"}}},
        Line{"traced to a file/untraced (null window, 1 ms link)", {"BM_UpdateTracedFullSpeedLink"},
             {{"BM_UpdateUntracedFullSpeedLink"}}},
        Line{"longest tick gap/tick period (window-thread loop, instant link)",
             {"BM_UpdateRecordingWindow", "tick_gap"}, {}, period, "tick"},
        Line{"longest tick gap/tick period (window-thread loop, instant link, worst repetition)",
             {"BM_UpdateRecordingWindow", "tick_gap", true}, {}, period, "tick"},
        Line{"longest tick gap/tick period (window-thread loop, no update)",
             {"BM_TicksWithoutUpdate", "tick_gap"}, {}, period, "tick"},
        Line{"longest tick gap/tick period (window-thread loop, no update, worst repetition)",
             {"BM_TicksWithoutUpdate", "tick_gap", true}, {}, period, "tick"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_traceBytes) {
        // Not a time: a line of its own, in the table's form.
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.2f MB", static_cast<double>(*g_traceBytes) / 1e6);
        const std::string against = std::to_string(g_traceLines) + " lines";
        std::printf("%-82s %10s %16s\n", "trace of one whole update (file)", figure, against.c_str());
        if (const char* path = std::getenv("QX17_BENCH_TABLE"); path != nullptr && *path != '\0') {
            if (std::FILE* table = std::fopen(path, "a")) {
                std::fprintf(table, "trace of one whole update (file)|%s|%s|\n", figure, against.c_str());
                std::fclose(table);
            }
        }
    }
    return 0;
}
