// A console reporter that also keeps each benchmark's wall time per iteration
// and, after the table, prints the ratios that a benchmark program asks for:
// "how much slower is the updater than a bare loop doing the same exchanges".
// A benchmark that was filtered out or failed leaves its ratios out.
//
// With --benchmark_repetitions the median of the repetitions is used.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace qx17::bench {

class CRatioReporter final : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string numerator;   // benchmark function names
        std::string denominator;
        std::string meaning;     // printed after the figures
    };
    // A figure of its own: the time of `benchmark` against a fixed time, such
    // as a protocol's floor.
    struct Floor {
        std::string benchmark;
        double seconds;
        std::string meaning;
    };

    // Colours only on a terminal, so that a saved report stays plain text.
    CRatioReporter(std::vector<Ratio> ratios, std::vector<Floor> floors = {})
        : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular), m_ratios(std::move(ratios)),
          m_floors(std::move(floors))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            const std::string& name = run.run_name.function_name;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_seconds[name] = {seconds, true};
            } else if (!m_seconds[name].second) {
                m_seconds[name] = {seconds, false};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool heading = false;
        auto printHeading = [&] {
            if (!heading)
                std::printf("\n%-58s %14s %14s %9s\n", "ratio", "time", "against", "ratio");
            heading = true;
        };
        for (const Ratio& ratio : m_ratios) {
            const auto top = m_seconds.find(ratio.numerator);
            const auto bottom = m_seconds.find(ratio.denominator);
            if (top == m_seconds.end() || bottom == m_seconds.end() || bottom->second.first <= 0.0)
                continue;
            printHeading();
            std::printf("%-58s %11.3f ms %11.3f ms %8.3fx  %s\n", (ratio.numerator + " / " + ratio.denominator).c_str(),
                        top->second.first * 1e3, bottom->second.first * 1e3, top->second.first / bottom->second.first,
                        ratio.meaning.c_str());
        }
        for (const Floor& floor : m_floors) {
            const auto found = m_seconds.find(floor.benchmark);
            if (found == m_seconds.end() || floor.seconds <= 0.0)
                continue;
            printHeading();
            std::printf("%-58s %11.3f ms %11.3f ms %8.3fx  %s\n", (floor.benchmark + " / floor").c_str(),
                        found->second.first * 1e3, floor.seconds * 1e3, found->second.first / floor.seconds,
                        floor.meaning.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::vector<Ratio> m_ratios;
    std::vector<Floor> m_floors;
    // Seconds per iteration, and whether it is a median of repetitions.
    std::map<std::string, std::pair<double, bool>> m_seconds;
};

} // namespace qx17::bench
