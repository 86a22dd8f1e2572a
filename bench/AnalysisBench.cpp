// The key and chord detectors on a two-minute stereo capture at 48 kHz, the longest the engine
// analyses; the chords are reported against the key in the same run.

#include "analysis/ChordDetector.h"
#include "analysis/KeyDetector.h"
#include "bench/Ratios.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Registered without the BENCHMARK macro, whose __COUNTER__ clang flags under -Wpedantic.
namespace listener::bench {
namespace {

constexpr double rate = 48000;
constexpr double seconds = 120;

// Music-like audio: a chord change every two seconds, each note with a few decaying harmonics,
// over a little noise, with the channels slightly different.
const std::vector<std::vector<float>>& capture()
{
    static const std::vector<std::vector<float>> channels = [] {
        const std::size_t length = static_cast<std::size_t>(rate * seconds);
        std::vector<std::vector<float>> out(2, std::vector<float>(length));
        const int chords[4][3] = {{48, 52, 55}, {53, 57, 60}, {55, 59, 62}, {57, 60, 64}};
        std::uint32_t noise = 12345;
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            const int* chord = chords[static_cast<std::size_t>(t / 2.0) % 4];
            double v = 0.0;
            for (int note = 0; note < 3; ++note) {
                const double f = 440.0 * std::pow(2.0, (chord[note] - 69) / 12.0);
                for (int h = 1; h <= 4; ++h)
                    v += 0.08 / h * std::sin(2.0 * std::numbers::pi * f * h * t);
            }
            noise = noise * 1664525u + 1013904223u;
            const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
            out[0][i] = static_cast<float>(v + n);
            out[1][i] = static_cast<float>(0.9 * v - n);
        }
        return out;
    }();
    return channels;
}

void BM_KeyDetect120s(benchmark::State& state)
{
    const auto& channels = capture();
    for (auto _ : state) {
        auto result = KeyDetector::detect(channels, rate);
        benchmark::DoNotOptimize(result);
    }
    state.counters["audio_s_per_cpu_s"]
        = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
const auto* const registeredBM_KeyDetect120s
    = benchmark::RegisterBenchmark("BM_KeyDetect120s", BM_KeyDetect120s) -> Unit(benchmark::kMillisecond);

// The chords at 120 BPM in 4/4: 240 beats.
void BM_ChordDetect120s(benchmark::State& state)
{
    const auto& channels = capture();
    for (auto _ : state) {
        auto result = ChordDetector::detect(channels, rate, 0, 120, Meter {4, 4});
        benchmark::DoNotOptimize(result);
    }
    state.counters["audio_s_per_cpu_s"]
        = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
const auto* const registeredBM_ChordDetect120s
    = benchmark::RegisterBenchmark("BM_ChordDetect120s", BM_ChordDetect120s) -> Unit(benchmark::kMillisecond);
LISTENER_BENCH_RATIO("BM_ChordDetect120s", "BM_KeyDetect120s");

} // namespace
} // namespace listener::bench
