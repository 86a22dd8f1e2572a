#pragma once
// Benchmarks report against a baseline measured in the same run: each pair registered here is
// printed after the run as "ratio NAME / BASELINE = x" (CPU time per iteration). Machines are
// shared and noisy, so only ratios within one run are meaningful.

#include <string>

namespace listener::bench {

// Registers a pair to report. Call from a static initialiser next to the benchmarks.
bool reportRatio(std::string name, std::string baseline);
// The same with real (wall-clock) time per iteration, for what waits rather than computes: the
// pair's benchmarks time themselves (UseManualTime).
bool reportRealTimeRatio(std::string name, std::string baseline);

} // namespace listener::bench

#define LISTENER_BENCH_RATIO(name, baseline)                                                                 \
    static const bool LISTENER_BENCH_CONCAT(listenerRatio, __LINE__)                                         \
        = ::listener::bench::reportRatio(name, baseline)
#define LISTENER_BENCH_REAL_TIME_RATIO(name, baseline)                                                       \
    static const bool LISTENER_BENCH_CONCAT(listenerRatio, __LINE__)                                         \
        = ::listener::bench::reportRealTimeRatio(name, baseline)
#define LISTENER_BENCH_CONCAT_(a, b) a##b
#define LISTENER_BENCH_CONCAT(a, b) LISTENER_BENCH_CONCAT_(a, b)
