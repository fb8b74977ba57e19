/*
 * A Google Benchmark console reporter that also records each run's adjusted CPU time by name, and
 * afterwards prints each benchmark's time as a ratio to a named baseline. The library calls
 * ReportRuns as results arrive, so print_ratios only sees complete data after
 * RunSpecifiedBenchmarks has returned.
 */
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the table is read from a log as often as from a terminal.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The usual table is printed first; runs with errors appear there but are kept out of the
        // ratios.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            // order_ holds each name once, however many runs report it.
            if (std::find(order_.begin(), order_.end(), name) == order_.end())
                order_.push_back(name);
            // Of the aggregates only the median is kept; mean and deviation are dropped. A later
            // single run of the same name overwrites an earlier one.
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    medians_[name] = run.GetAdjustedCPUTime();
                continue;
            }
            singles_[name] = run.GetAdjustedCPUTime();
        }
    }

    // With repetitions, the median of them; else the one run.
    bool time_of(const std::string& name, double* t) const
    {
        auto m = medians_.find(name);
        if (m != medians_.end()) {
            *t = m->second;
            return true;
        }
        auto s = singles_.find(name);
        if (s == singles_.end())
            return false;
        *t = s->second;
        return true;
    }

    void print_ratios(const char* base) const
    {
        printf("\nratio to %s (CPU time per iteration, same run):\n", base);
        // Interleaved runs come in a random order: the ratios by name.
        std::vector<std::string> names = order_;
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // With base "copy", "mix/64" is compared with "copy/64" when that was measured, else
            // with plain "copy"; names whose part before the slash is the base itself are skipped.
            size_t slash = name.find('/');
            std::string kind = name.substr(0, slash);
            if (kind == base)
                continue;
            std::string args = slash == std::string::npos ? "" : name.substr(slash);
            std::string refName = base + args;
            double ref = 0;
            double t = 0;
            if (!time_of(refName, &ref)) {
                refName = base;
                if (!time_of(refName, &ref))
                    continue;
            }
            // A zero baseline time is skipped rather than divided by.
            if (ref > 0 && time_of(name, &t))
                printf("  %-40s %6.2fx  (%s)\n", name.c_str(), t / ref, refName.c_str());
        }
    }

private:
    std::map<std::string, double> singles_;
    std::map<std::string, double> medians_;
    std::vector<std::string> order_;
};

}  // namespace

int run_with_ratios(int argc, char** argv, const char* base)
{
    benchmark::Initialize(&argc, argv);
    // Arguments that Initialize left unconsumed end the program with 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(base);
    benchmark::Shutdown();
    return 0;
}
