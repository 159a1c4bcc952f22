// A whole update through the Qt window, set beside the bare loop of the same
// exchanges: the worker's posted position after every data report, and the
// calls it waits for (the start, the final line, the title, the box), are what
// the window adds. The window runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise; the completion box is answered as soon as it
// shows, and the time of an update runs from the press of "Update" to that box.
// A timer of 10 ms ticks on the window's thread throughout; the longest gap
// between its ticks during an update is how long the window was kept from its
// events, set beside the same with no update running.
//   qx17-bench-qt-update [benchmark options]
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/qt/updater_window.h"
#include "bench/common/bare_download.h"
#include "bench/common/table_reporter.h"
#include "bench/common/tick_gap.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when a message box shows and presses its OK button, as a user would.
class CBoxAnswerer final : public QObject {
public:
    std::atomic<Clock::rep> shownAt{0};

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                shownAt.store(Clock::now().time_since_epoch().count());
                QMetaObject::invokeMethod(
                    box, [box] { box->button(QMessageBox::Ok)->click(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};

qx17::CUpdaterWindow* g_window = nullptr;
CBoxAnswerer* g_answerer = nullptr;
qx17::bench::CTickGapWatch g_ticks;

// Runs `call` on the window's thread and waits for it.
template <typename Call>
void OnWindowThread(Call call)
{
    QMetaObject::invokeMethod(g_window, call, Qt::BlockingQueuedConnection);
}

void BM_QtUpdate(benchmark::State& state)
{
    qx17::CQX17UpdaterDlg& dialog = g_window->Dialog();
    double longestGap = 0.0;
    for (auto _ : state) {
        bool connected = false;
        OnWindowThread([&] {
            dialog.OnBnClickedConnect();
            connected = dialog.LastConnectOutcome() == qx17::ConnectOutcome::Connected;
        });
        if (!connected) {
            state.SkipWithError("Connect failed");
            return;
        }
        // A user presses "Update" once the window has drawn what Connect
        // changed; a press queued behind that repaint would time the repaint.
        OnWindowThread([] {});
        g_answerer->shownAt.store(0);
        g_ticks.Begin();
        const auto pressed = Clock::now();
        OnWindowThread([&] { dialog.OnBnClickedUpdate(); });
        while (dialog.WorkerRunning())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The next tick of the clock, without waiting up to 100 ms for it.
        OnWindowThread([&] {
            dialog.WaitForWorker();
            dialog.OnTimer(0);
        });
        const Clock::time_point shown{Clock::duration(g_answerer->shownAt.load())};
        if (dialog.LastUpdateOutcome() != qx17::UpdateOutcome::Completed || shown <= pressed) {
            state.SkipWithError("the update did not complete");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shown - pressed).count());
        while (!g_ticks.TickedSince(shown))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longestGap = std::max(longestGap, g_ticks.End());
    }
    state.SetItemsProcessed(state.iterations() * qx17::bench::kDownloadExchanges);
    // Seconds, the longest of this run's updates.
    state.counters["tick_gap"] = longestGap;
}
BENCHMARK(BM_QtUpdate)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5)
    ->ComputeStatistics("max", qx17::bench::Largest);

// The window thread's ticks while no update runs: what the machine alone does
// to the gaps that the updates are measured by.
void BM_QtTicksWithoutUpdate(benchmark::State& state)
{
    double longestGap = 0.0;
    for (auto _ : state) {
        g_ticks.Begin();
        const auto end = Clock::now() + std::chrono::milliseconds(100);
        std::this_thread::sleep_until(end);
        while (!g_ticks.TickedSince(end))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longestGap = std::max(longestGap, g_ticks.End());
    }
    state.counters["tick_gap"] = longestGap;
}
BENCHMARK(BM_QtTicksWithoutUpdate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->ComputeStatistics("max", qx17::bench::Largest);

void BM_BareDownload(benchmark::State& state)
{
    qx17::bench::BareDownload(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_BareDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    std::string error;
    auto platform = qx17::MakeSimulatedHidPlatform({}, &error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qx17::DialogTimings timings;
    timings.completionPauseMs = 0;
    qx17::CUpdaterWindow window(platform, qx17::CResourceStore::Embedded(), timings);
    if (!window.Dialog().OnInitDialog({"qx17-bench-qt-update"}) || !window.Dialog().BinVerified()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    window.show();
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(qx17::bench::CTickGapWatch::kPeriod);
    QObject::connect(&ticks, &QTimer::timeout, [] { g_ticks.Tick(); });
    ticks.start();
    CBoxAnswerer answerer;
    app.installEventFilter(&answerer);
    g_window = &window;
    g_answerer = &answerer;

    using Line = qx17::bench::CTableReporter::Line;
    const double period = std::chrono::duration<double>(qx17::bench::CTickGapWatch::kPeriod).count();
    qx17::bench::CTableReporter reporter({
        Line{"update/bare (Qt window, instant link)", {"BM_QtUpdate"}, {{"BM_BareDownload"}}},
        Line{"longest tick gap/tick period (Qt window, instant link)", {"BM_QtUpdate", "tick_gap"}, {}, period,
             "tick"},
        Line{"longest tick gap/tick period (Qt window, instant link, worst repetition)",
             {"BM_QtUpdate", "tick_gap", true}, {}, period, "tick"},
        Line{"longest tick gap/tick period (Qt window, no update)",
             {"BM_QtTicksWithoutUpdate", "tick_gap"}, {}, period, "tick"},
        Line{"longest tick gap/tick period (Qt window, no update, worst repetition)",
             {"BM_QtTicksWithoutUpdate", "tick_gap", true}, {}, period, "tick"},
    });
    // The benchmarks play the user and the worker's partner; this thread stays
    // the window's thread.
    std::thread runner([&app, &reporter] {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    runner.join();
    benchmark::Shutdown();
    return 0;
}
