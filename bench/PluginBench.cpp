// The plug-in's processBlock (JUCE adapter, audio-unit shell, core) with a capture recording and
// a take auditioning, against BM_RenderFloor, the least work any implementation must do for the
// same buffer. Built into listener-bench when the JUCE adapter is built.
#if LISTENER_BENCH_PLUGIN

#include "bench/Ratios.h"
#include "core/ListenerCore.h"
#include "link/UDPSocket.h"
#include "plugin/ListenerProcessor.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace listener {
namespace {

constexpr double kRate = 48000;
constexpr double kTempo = 120;
constexpr double kCycleStart = 3680; // beats
constexpr double kCycleEnd = 3696;
constexpr std::int64_t kCycleFrames = 16 * 24000; // one pass
constexpr float kGain = 0.5f;

// A host's play head: playing, cycling, the beat set by the benchmark.
class BenchPlayHead final : public juce::AudioPlayHead {
public:
    double beat = kCycleStart;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(kTempo);
        info.setTimeSignature(TimeSignature {4, 4});
        info.setPpqPosition(beat);
        info.setIsPlaying(true);
        info.setIsLooping(true);
        info.setLoopPoints(LoopPoints {kCycleStart, kCycleEnd});
        return info;
    }
};

// Stereo at 48 kHz, a capture recording one 16-beat pass and a take auditioning. The input is
// copied into the host's buffer first (the floor's pass-through copy); a finished pass is
// collected and the capture re-armed outside the timed region, so every timed call records.
void BM_ProcessBlock(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const test::TempFolder folder {"listener-bench"}; // the engine never touches the user's folder
    auto reportSink = UDPSocket::create(); // reports stay away from a companion app on 47231
    reportSink->bind(0);
    ListenerAudioUnit::Options options;
    options.sharedFolder = folder.path();
    options.commandPort = 0;
    options.reportPort = reportSink->boundPort();
    options.startTimer = false;
    ListenerProcessor processor(std::move(options));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    processor.setBusesLayout(layout);
    processor.setRateAndBufferSizeDetails(kRate, frames);
    processor.prepareToPlay(kRate, frames);
    if (!processor.rendering()) {
        state.SkipWithError("the processor could not allocate its render resources");
        return;
    }
    ListenerCore& core = *processor.audioUnit()->core();
    const std::vector<float> takeLeft(static_cast<std::size_t>(kCycleFrames), 0.25f);
    const std::vector<float> takeRight(static_cast<std::size_t>(kCycleFrames), -0.25f);
    core.setTake(takeLeft, takeRight, kCycleStart);
    core.setAudition(true, kGain, kCycleStart);
    core.prepareCapture(kCycleStart, kCycleEnd, kTempo, kRate);

    BenchPlayHead playHead;
    processor.setPlayHead(&playHead);
    const std::vector<float> inLeft(static_cast<std::size_t>(frames), 0.1f);
    const std::vector<float> inRight(static_cast<std::size_t>(frames), -0.1f);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    const std::int64_t buffersPerPass = kCycleFrames / frames;
    const double beatsPerBuffer = frames * kTempo / (60 * kRate);

    std::int64_t played = 0;
    for (auto _ : state) {
        buffer.copyFrom(0, 0, inLeft.data(), frames);
        buffer.copyFrom(1, 0, inRight.data(), frames);
        processor.processBlock(buffer, midi);
        benchmark::ClobberMemory();
        playHead.beat += beatsPerBuffer;
        if (++played == buffersPerPass) {
            state.PauseTiming();
            benchmark::DoNotOptimize(core.readForTick()); // the pass is freed here
            core.prepareCapture(kCycleStart, kCycleEnd, kTempo, kRate);
            playHead.beat = kCycleStart;
            played = 0;
            state.ResumeTiming();
        }
    }
    processor.setPlayHead(nullptr);
    processor.releaseResources();
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frames) * 2
        * static_cast<std::int64_t>(sizeof(float)));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_ProcessBlock", BM_ProcessBlock)->Arg(512);
    return true;
}();
LISTENER_BENCH_RATIO("BM_ProcessBlock/512", "BM_RenderFloor/512");

} // namespace
} // namespace listener

#endif
