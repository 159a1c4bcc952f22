// A whole update through the Qt window, set beside the bare loop of the same
// exchanges: the worker's posted position after every data report, and the
// calls it waits for (the start, the final line, the title, the box), are what
// the window adds. The window
// runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; the
// completion box is answered as soon as it shows, and the time of an update
// runs from the press of "Update" to that box.
//   qx17-bench-qt-update [benchmark options]
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/qt/updater_window.h"
#include "bench/common/bare_download.h"
#include "bench/common/ratio_reporter.h"
#include "hid/sim/sim_platform.h"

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

// Runs `call` on the window's thread and waits for it.
template <typename Call>
void OnWindowThread(Call call)
{
    QMetaObject::invokeMethod(g_window, call, Qt::BlockingQueuedConnection);
}

void BM_QtUpdate(benchmark::State& state)
{
    qx17::CQX17UpdaterDlg& dialog = g_window->Dialog();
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
        g_answerer->shownAt.store(0);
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
    }
    state.SetItemsProcessed(state.iterations() * qx17::bench::kDownloadExchanges);
}
BENCHMARK(BM_QtUpdate)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

void BM_BareDownload(benchmark::State& state)
{
    qx17::bench::BareDownload(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_BareDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    CBoxAnswerer answerer;
    app.installEventFilter(&answerer);
    g_window = &window;
    g_answerer = &answerer;

    qx17::bench::CRatioReporter reporter(
        {{"BM_QtUpdate", "BM_BareDownload", "dialog + Qt window / bare loop"}});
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
