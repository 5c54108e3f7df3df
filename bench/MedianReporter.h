// A console reporter that also keeps, for the ratios a benchmark program prints after its runs,
// each benchmark's real time in ms and its counters, by the benchmark's function name: the
// median when it was repeated, else its one run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class TMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name;
            // A median, when there is one, stands for the repetitions.
            if (run.run_type == Run::RT_Aggregate || m_time.count(name) == 0 || !m_median[name]) {
                m_time[name] = run.GetAdjustedRealTime() * 1e3 /
                               benchmark::GetTimeUnitMultiplier(run.time_unit);
                for (const auto& [key, counter] : run.counters)
                    m_counters[name + "." + key] = counter.value;
                m_median[name] = run.run_type == Run::RT_Aggregate;
            }
        }
    }

    // The time of a benchmark that ran, in ms; null when it did not run.
    const double* Time(const std::string& name) const { return Find(m_time, name); }
    // A counter of a benchmark that ran; null when there is none.
    const double* Counter(const std::string& name, const std::string& key) const {
        return Find(m_counters, name + "." + key);
    }

    static void PrintHeading() { std::printf("\n%-48s %8s %8s\n", "ratio", "value", "target"); }
    static void PrintRatio(const char* what, double value, const char* target, bool bMet) {
        std::printf("%-48s %8.2f %8s%s\n", what, value, target, bMet ? "" : "  missed");
    }

private:
    static const double* Find(const std::map<std::string, double>& values,
                              const std::string& name) {
        const auto it = values.find(name);
        return it != values.end() ? &it->second : nullptr;
    }

    std::map<std::string, double> m_time, m_counters;
    std::map<std::string, bool> m_median;
};
