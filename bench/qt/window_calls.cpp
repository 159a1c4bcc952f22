// Calls from a worker thread into the Qt window, as the update worker makes
// them: a query and a log line are carried out on the window's thread and
// waited for; a progress position, one per data report (8192 for a shipped
// image), is posted, so its cost is what the worker pays per report.
//   QT_QPA_PLATFORM=offscreen qx17-bench-qt-window [benchmark options]
#include <QApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "app/qt/updater_window.h"
#include "sim/script_platform.h"
#include "sim/sim_platform.h"

namespace {

qx17::CUpdaterWindow* g_window = nullptr;

void BM_QueryFromWorker(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_window->GetTitle());
    }
}
BENCHMARK(BM_QueryFromWorker)->UseRealTime();

void BM_ProgressFromWorker(benchmark::State& state)
{
    int pos = 0;
    for (auto _ : state) {
        g_window->SetProgressPos(pos);
        pos = (pos + 1) % 1000;
    }
}
BENCHMARK(BM_ProgressFromWorker)->UseRealTime();

void BM_LogLineFromWorker(benchmark::State& state)
{
    const std::wstring line = L"Can't write data(1795)";
    for (auto _ : state) {
        g_window->AppendLog(line);
    }
}
BENCHMARK(BM_LogLineFromWorker)->UseRealTime()->Iterations(5000);

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    std::string error;
    auto platform = qx17::MakeSimulatedHidPlatform({}, &error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qx17::CUpdaterWindow window(platform);
    window.Dialog().OnInitDialog({"qx17-bench-qt-window"});
    window.show();
    g_window = &window;

    // The benchmarks play the worker; this thread stays the window's thread.
    std::thread worker([&app] {
        benchmark::RunSpecifiedBenchmarks();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    worker.join();
    benchmark::Shutdown();
    return 0;
}
