// A console reporter that, after Google Benchmark's own table, prints the lines
// that set the updater beside what it is measured against, each ending with the
// ratio: "update/bare (recording window, instant link) ... 6.5x".
//
// A line's figure is the median over the repetitions of a benchmark's time per
// iteration, or of one of its counters (or their largest, for a worst case),
// divided by another benchmark's median or by a fixed time such as a
// protocol's floor. With --benchmark_repetitions and
// --benchmark_enable_random_interleaving the repetitions of the benchmarks
// alternate, so that the two sides of a ratio see the same machine. A line
// whose benchmarks were filtered out or failed is left out.
//
// When the environment names a file in QX17_BENCH_TABLE, the lines are also
// appended to it as "what|figure|against|ratio", for scripts/bench.sh to gather
// into one table with the other programs' lines.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/common/figures.h"

namespace qx17::bench {

class CTableReporter final : public benchmark::ConsoleReporter {
public:
    // Which figure of a benchmark a line uses.
    struct Figure {
        std::string benchmark;   // function name, e.g. "BM_QtUpdate"
        std::string counter{};   // empty: the time per iteration; else a counter in seconds
        bool largest = false;    // the largest over the repetitions instead of the median
    };
    struct Line {
        std::string what;
        Figure figure;
        // Set beside another benchmark's figure, or against a fixed time.
        std::optional<Figure> against{};
        double againstSeconds = 0.0;
        std::string againstName{}; // how a fixed time is shown, e.g. "floor 16.384 s"
    };

    // Colours only on a terminal, so that a saved report stays plain text.
    explicit CTableReporter(std::vector<Line> lines)
        : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular), m_lines(std::move(lines))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            // Each repetition when they are reported; otherwise (with
            // --benchmark_report_aggregates_only) their median and largest.
            Samples& samples = m_samples[run.run_name.function_name];
            Figures* figures = &samples.repetitions;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "median" && run.aggregate_name != "max")
                    continue;
                figures = &samples.aggregates[run.aggregate_name];
            }
            figures->seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            for (const auto& [name, counter] : run.counters)
                figures->counters[name].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::FILE* table = nullptr;
        if (const char* path = std::getenv("QX17_BENCH_TABLE"); path != nullptr && *path != '\0')
            table = std::fopen(path, "a");
        bool heading = false;
        for (const Line& line : m_lines) {
            const std::optional<double> top = Value(line.figure);
            const std::optional<double> bottom = line.against ? Value(*line.against) : line.againstSeconds;
            if (!top || !bottom || *bottom <= 0.0)
                continue;
            if (!heading)
                std::printf("\n%-82s %10s %16s %9s\n", "what", "figure", "against", "ratio");
            heading = true;
            const std::string against =
                line.against ? FormatSeconds(*bottom) : line.againstName + " " + FormatSeconds(*bottom);
            std::printf("%-82s %10s %16s %8.3fx\n", line.what.c_str(), FormatSeconds(*top).c_str(), against.c_str(),
                        *top / *bottom);
            if (table != nullptr)
                std::fprintf(table, "%s\n",
                             TableLine(line.what, FormatSeconds(*top), against, *top / *bottom).c_str());
        }
        if (heading) {
            std::size_t repetitions = 0;
            for (const auto& [name, samples] : m_samples)
                repetitions = std::max(repetitions, samples.repetitions.seconds.size());
            if (repetitions > 1)
                std::printf("(medians of %zu repetitions, but for the worst repetition where a line says so)\n",
                            repetitions);
        }
        if (table != nullptr)
            std::fclose(table);
        std::fflush(stdout);
    }

private:
    struct Figures {
        std::vector<double> seconds;
        std::map<std::string, std::vector<double>> counters;
    };
    struct Samples {
        Figures repetitions;
        std::map<std::string, Figures> aggregates; // "median", "max"
    };

    static const std::vector<double>* Values(const Figures& figures, const std::string& counter)
    {
        if (counter.empty())
            return &figures.seconds;
        const auto found = figures.counters.find(counter);
        return found == figures.counters.end() ? nullptr : &found->second;
    }

    std::optional<double> Value(const Figure& figure) const
    {
        const auto found = m_samples.find(figure.benchmark);
        if (found == m_samples.end())
            return std::nullopt;
        const Samples& samples = found->second;
        if (const auto* values = Values(samples.repetitions, figure.counter); values != nullptr && !values->empty())
            return figure.largest ? Largest(*values) : Median(*values);
        const auto aggregate = samples.aggregates.find(figure.largest ? "max" : "median");
        if (aggregate == samples.aggregates.end())
            return std::nullopt;
        const auto* values = Values(aggregate->second, figure.counter);
        if (values == nullptr || values->empty())
            return std::nullopt;
        return values->front();
    }

    std::vector<Line> m_lines;
    std::map<std::string, Samples> m_samples;
};

} // namespace qx17::bench
