// How the benchmarks reduce and show their figures, shared by the programs
// that print lines for scripts/bench.sh's table (the kernel one runs in the
// test guest, without Google Benchmark).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qx17::bench {

// Seconds as the table shows them: 16.412 s, 12.34 ms, 94.1 us.
inline std::string FormatSeconds(double seconds)
{
    char text[32];
    if (seconds >= 1.0)
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Also a statistic for Google Benchmark's ComputeStatistics("max", Largest),
// so that the worst case of a counter survives --benchmark_report_aggregates_only.
inline double Largest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// One line of the table: what was measured, its figure, what it is set
// against, and the ratio, in the form scripts/bench.sh gathers.
inline std::string TableLine(const std::string& what, const std::string& figure, const std::string& against,
                             double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3fx", ratio);
    return what + "|" + figure + "|" + against + "|" + text;
}

} // namespace qx17::bench
