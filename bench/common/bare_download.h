// A whole download without the updater (CBareDownloadLoop), timed by Google
// Benchmark. The benchmarks of the updater set their figures beside this one.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/common/bare_loop.h"

namespace qx17::bench {

// `transfer`: the simulated link's time per transfer (0: instant).
inline void BareDownload(benchmark::State& state, std::chrono::microseconds transfer)
{
    CBareDownloadLoop loop;
    if (const std::string missing = loop.Prepare(transfer); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    bool refused = false;
    for (auto _ : state) {
        if (!loop.RunOnce())
            refused = true;
    }
    if (refused)
        state.SkipWithError("an exchange was not accepted");
    state.SetItemsProcessed(state.iterations() * kDownloadExchanges);
}

} // namespace qx17::bench
