// The render path against the least work any implementation must do for the same buffer:
// pass the input through, append it to the capture, add the take into the output.

#include "bench/Ratios.h"
#include "core/ListenerCore.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace listener {
namespace {

constexpr double kRate = 48000;
constexpr double kTempo = 120;
constexpr double kFramesPerBeat = 24000;
constexpr double kCycleEnd = 16; // beats
constexpr std::int64_t kCycleFrames = 16 * 24000; // one pass
constexpr float kGain = 0.5f;

struct Stereo {
    explicit Stereo(std::size_t frames, float value)
        : left(frames, value)
        , right(frames, -value)
    {
    }
    std::vector<float> left;
    std::vector<float> right;
};

AudioBufferList listOf(Stereo& s, std::int64_t frames)
{
    AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), s.left.data()};
    list.buffers[1] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), s.right.data()};
    return list;
}

// Stereo, a capture recording one 16-beat pass and a take auditioning, with the pass-through
// copy the render block makes before the core runs. A finished pass is collected and the
// capture re-armed outside the timed region, so every timed call records.
void BM_Render(benchmark::State& state)
{
    const std::int64_t frames = state.range(0);
    ListenerCore core;
    double beat = 0;
    core.installRenderResources(
        PCMBuffer::make(kRate, 2, static_cast<std::uint32_t>(frames)),
        [&beat](double& tempo, double& numerator, std::int64_t& denominator, double& currentBeat,
            std::int64_t&, double&) {
            tempo = kTempo;
            numerator = 4;
            denominator = 4;
            currentBeat = beat;
            return true;
        },
        [](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
            flags = HostTransportStateFlags::moving | HostTransportStateFlags::cycling;
            cycleStart = 0;
            cycleEnd = kCycleEnd;
            return true;
        });
    const Stereo take(static_cast<std::size_t>(kCycleFrames), 0.25f);
    core.setTake(take.left, take.right, 0);
    core.setAudition(true, kGain, 0);
    core.prepareCapture(0, kCycleEnd, kTempo, kRate);

    Stereo in(static_cast<std::size_t>(frames), 0.1f);
    Stereo out(static_cast<std::size_t>(frames), 0.0f);
    const AudioBufferList input = listOf(in, frames);
    const AudioBufferList output = listOf(out, frames);
    const std::int64_t buffersPerPass = kCycleFrames / frames;
    const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);

    std::int64_t played = 0;
    for (auto _ : state) {
        std::memcpy(out.left.data(), in.left.data(), bytes);
        std::memcpy(out.right.data(), in.right.data(), bytes);
        core.render(frames, input, output);
        benchmark::ClobberMemory();
        beat += static_cast<double>(frames) / kFramesPerBeat;
        if (++played == buffersPerPass) {
            state.PauseTiming();
            benchmark::DoNotOptimize(core.readForTick()); // the pass is freed here
            core.prepareCapture(0, kCycleEnd, kTempo, kRate);
            beat = 0;
            played = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes) * 2);
}

// The same buffer's unavoidable work: copy the input to the output, copy it into a capture
// buffer of one pass, and multiply-add the take into the output.
void BM_RenderFloor(benchmark::State& state)
{
    const std::int64_t frames = state.range(0);
    const Stereo take(static_cast<std::size_t>(kCycleFrames), 0.25f);
    Stereo capture(static_cast<std::size_t>(kCycleFrames), 0.0f);
    Stereo in(static_cast<std::size_t>(frames), 0.1f);
    Stereo out(static_cast<std::size_t>(frames), 0.0f);
    const std::int64_t buffersPerPass = kCycleFrames / frames;
    const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);

    std::int64_t played = 0;
    for (auto _ : state) {
        const std::size_t at = static_cast<std::size_t>(played * frames);
        std::memcpy(out.left.data(), in.left.data(), bytes);
        std::memcpy(out.right.data(), in.right.data(), bytes);
        std::memcpy(capture.left.data() + at, in.left.data(), bytes);
        std::memcpy(capture.right.data() + at, in.right.data(), bytes);
        float* left = out.left.data();
        float* right = out.right.data();
        const float* takeLeft = take.left.data() + at;
        const float* takeRight = take.right.data() + at;
        for (std::int64_t i = 0; i < frames; ++i) {
            left[i] = takeLeft[i] * kGain + left[i];
            right[i] = takeRight[i] * kGain + right[i];
        }
        benchmark::ClobberMemory();
        if (++played == buffersPerPass)
            played = 0;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes) * 2);
}

// Registered by hand: the BENCHMARK macro's __COUNTER__ is an extension that -Wpedantic flags.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_Render", BM_Render)->Arg(512);
    benchmark::RegisterBenchmark("BM_RenderFloor", BM_RenderFloor)->Arg(512);
    return true;
}();
LISTENER_BENCH_RATIO("BM_Render/512", "BM_RenderFloor/512");

} // namespace
} // namespace listener
