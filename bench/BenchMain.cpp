// listener-bench: Google Benchmark with a reporter that adds the registered ratios at the end.

#include "bench/Ratios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <utility>
#include <vector>

namespace listener::bench {
namespace {

std::vector<std::pair<std::string, std::string>>& pairs()
{
    static std::vector<std::pair<std::string, std::string>> registered;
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
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            cpuSeconds_[run.benchmark_name()] = seconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bool printedHeader = false;
        for (const auto& [name, baseline] : pairs()) {
            const auto a = cpuSeconds_.find(name);
            const auto b = cpuSeconds_.find(baseline);
            if (a == cpuSeconds_.end() || b == cpuSeconds_.end() || b->second <= 0)
                continue;
            if (!printedHeader) {
                std::printf("\nRatios (CPU time per iteration, same run):\n");
                printedHeader = true;
            }
            std::printf("ratio %s / %s = %.3f\n", name.c_str(), baseline.c_str(), a->second / b->second);
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> cpuSeconds_;
};

} // namespace

bool reportRatio(std::string name, std::string baseline)
{
    pairs().emplace_back(std::move(name), std::move(baseline));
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
