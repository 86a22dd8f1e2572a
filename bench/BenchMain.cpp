// listener-bench: Google Benchmark with a reporter that adds the registered ratios at the end.

#include "bench/Ratios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace listener::bench {
namespace {

struct Pair {
    std::string name;
    std::string baseline;
    bool realTime = false; // wall clock instead of CPU time
};

std::vector<Pair>& pairs()
{
    static std::vector<Pair> registered;
    return registered;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: logs and CI output stay plain text.
    RatioReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double realSeconds
                = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            // With --benchmark_repetitions the median stands for the benchmark; otherwise its
            // single run does.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medianSeconds_[name] = seconds;
                medianRealSeconds_[name] = realSeconds;
            } else if (run.run_type == Run::RT_Iteration) {
                cpuSeconds_[name] = seconds;
                realSeconds_[name] = realSeconds;
            }
        }
    }

    double secondsOf(const std::string& name, bool realTime) const
    {
        const auto& medians = realTime ? medianRealSeconds_ : medianSeconds_;
        const auto& singles = realTime ? realSeconds_ : cpuSeconds_;
        if (const auto it = medians.find(name); it != medians.end())
            return it->second;
        if (const auto it = singles.find(name); it != singles.end())
            return it->second;
        return -1;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool printedHeader = false;
        for (const auto& [name, baseline, realTime] : pairs()) {
            const double a = secondsOf(name, realTime);
            const double b = secondsOf(baseline, realTime);
            if (a < 0 || b <= 0)
                continue;
            if (!printedHeader) {
                std::printf(
                    "\nRatios (CPU time per iteration unless marked real time, same run; medians when "
                    "repeated):\n");
                printedHeader = true;
            }
            std::printf("ratio %s / %s = %.3f%s\n", name.c_str(), baseline.c_str(), a / b,
                realTime ? " (real time)" : "");
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> cpuSeconds_;
    std::map<std::string, double> medianSeconds_;
    std::map<std::string, double> realSeconds_;
    std::map<std::string, double> medianRealSeconds_;
};

} // namespace

bool reportRatio(std::string name, std::string baseline)
{
    pairs().push_back({std::move(name), std::move(baseline), false});
    return true;
}

bool reportRealTimeRatio(std::string name, std::string baseline)
{
    pairs().push_back({std::move(name), std::move(baseline), true});
    return true;
}

} // namespace listener::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    listener::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
