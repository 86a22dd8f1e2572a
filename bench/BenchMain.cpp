// listener-bench: Google Benchmark, with its own options and output formats, and the registered
// ratios added at the end.

#include "bench/Ratios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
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

// The run's own reporter (the format that --benchmark_format names), with the ratios added after
// it. The ratios go to standard output after the console table, and to standard error for the
// JSON and CSV formats, whose output a program reads and which must hold that format alone.
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    explicit RatioReporter(benchmark::BenchmarkReporter& inner)
        : inner_(inner)
        , ratios_(dynamic_cast<benchmark::ConsoleReporter*>(&inner) != nullptr ? stdout : stderr)
    {
    }

    bool ReportContext(const Context& context) override { return inner_.ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        inner_.ReportRuns(runs);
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
        inner_.Finalize();
        inner_.GetOutputStream().flush();
        bool printedHeader = false;
        for (const auto& [name, baseline, realTime] : pairs()) {
            const double a = secondsOf(name, realTime);
            const double b = secondsOf(baseline, realTime);
            if (a < 0 || b <= 0)
                continue;
            if (!printedHeader) {
                std::fprintf(ratios_,
                    "\nRatios (CPU time per iteration unless marked real time, same run; medians when "
                    "repeated):\n");
                printedHeader = true;
            }
            std::fprintf(ratios_, "ratio %s / %s = %.3f%s\n", name.c_str(), baseline.c_str(), a / b,
                realTime ? " (real time)" : "");
        }
        std::fflush(ratios_);
    }

private:
    benchmark::BenchmarkReporter& inner_;
    std::FILE* ratios_;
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
    // The library's own reporter for --benchmark_format and --benchmark_color; it lives for the
    // whole process.
    listener::bench::RatioReporter reporter(*benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
