// Time of one descriptor load (parse, every query, the library's clean-up) for
// each shipped descriptor, and of building one formatted log line.
#include "descriptor/descriptor.h"
#include "descriptor/string_util.h"
#include "resources/resource_store.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_LoadShippedDescriptor(benchmark::State& state)
{
    // The argument registered below, 0 or 1, picks the variant, so each shipped descriptor gets
    // its own result row.
    const auto variant = static_cast<qx17::DeviceVariant>(state.range(0));
    qx17::CDescriptorTable table;
    std::size_t lines = 0;
    // The sink only counts, which keeps the cost of storing or printing lines out of the timing.
    const qx17::LogSink log = [&lines](const std::wstring&) { ++lines; };
    for (auto _ : state) {
        if (!qx17::LoadDescriptor(qx17::CResourceStore::Embedded(), variant, table, log)) {
            state.SkipWithError("the shipped descriptor did not load");
            break;
        }
        benchmark::DoNotOptimize(table);
    }
    // The count runs over all iterations and kAvgIterations divides it by them: 3000 lines in 1000
    // loads show as 3.
    state.counters["log lines per load"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadShippedDescriptor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FormatClampLine(benchmark::State& state)
{
    for (auto _ : state) {
        // Formats "timeout 500, less then 1000, timeout set to 1000"; DoNotOptimize keeps the
        // otherwise unused string from being dropped.
        benchmark::DoNotOptimize(qx17::FormatWString(L"timeout %d, less then %d, timeout set to %d", 500, 1000, 1000));
    }
}
BENCHMARK(BM_FormatClampLine);

} // namespace

BENCHMARK_MAIN();
