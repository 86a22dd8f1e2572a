// Releasing an instance (the audio-unit shell with its engine) while its work queue is busy: a
// five-minute take being converted, and a 120-second capture being saved and analysed, against
// releasing an idle instance. Each iteration times the release alone on the wall clock; the work
// the release left behind is joined outside the timing, before the next instance is made.

#include "audiounit/ListenerAudioUnit.h"
#include "bench/Ratios.h"
#include "engine/ListenerEngine.h"
#include "engine/SerialQueue.h"
#include "link/ListenerCommand.h"
#include "link/UDPSocket.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

namespace listener::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;
constexpr double kTempo = 120;
constexpr double kCycleEnd = 240; // beats: 120 s at 120 BPM, the longest capture
constexpr std::uint32_t kBlock = 512;

// The shared folder of every instance, with a five-minute 44.1 kHz stereo take in it, written
// once per process.
const test::TempFolder& sharedFolder()
{
    static const test::TempFolder folder {"listener-bench"};
    return folder;
}

const std::string& fiveMinuteTake()
{
    static const std::string path = [] {
        const std::string file = sharedFolder() / "five-minutes.wav";
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        if (out != nullptr) {
            std::vector<float> block(2 * 4096);
            const std::size_t frames = 300 * 44100;
            for (std::size_t at = 0; at < frames; at += 4096) {
                for (std::size_t i = 0; i < 4096; ++i) {
                    const double t = static_cast<double>(at + i) / 44100;
                    block[2 * i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t));
                    block[2 * i + 1] = -block[2 * i];
                }
                sf_writef_float(
                    out, block.data(), static_cast<sf_count_t>(std::min<std::size_t>(4096, frames - at)));
            }
            sf_close(out);
        }
        return file;
    }();
    return path;
}

// A host playing the cycle from beat 0 to kCycleEnd, as the core's callbacks see it.
struct Host {
    double beat = -1;
};

// One instance as a host holds it: allocated, with a quiet engine ticked by hand.
struct Instance {
    std::unique_ptr<UDPSocket> app = UDPSocket::create();
    std::unique_ptr<UDPSocket> reports = UDPSocket::create();
    std::unique_ptr<Host> host = std::make_unique<Host>();
    std::shared_ptr<ListenerAudioUnit> unit;

    Instance()
    {
        app->bind(0);
        reports->bind(0);
        ListenerAudioUnit::Options options;
        options.sharedFolder = sharedFolder().path();
        options.commandPort = 0;
        options.reportPort = reports->boundPort();
        options.startTimer = false;
        unit = ListenerAudioUnit::create(std::move(options));
        if (!unit)
            return;
        Host* h = host.get();
        unit->setMusicalContextBlock([h](double& tempo, double& numerator, std::int64_t& denominator,
                                         double& beat, std::int64_t&, double&) {
            tempo = kTempo;
            numerator = 4;
            denominator = 4;
            beat = h->beat;
            return true;
        });
        unit->setTransportStateBlock(
            [h](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
                flags = HostTransportStateFlags::moving | HostTransportStateFlags::cycling;
                cycleStart = 0;
                cycleEnd = kCycleEnd;
                return true;
            });
        unit->setInputFormat({kRate, 2});
        unit->setOutputFormat({kRate, 2});
        if (unit->allocateRenderResources() != HostStatus::ok)
            unit.reset();
    }

    // A block at the host's beat, passed through in place; then the beat moves on.
    void render()
    {
        auto pull = [](AudioUnitRenderActionFlags&, const AudioTimeStamp&, std::uint32_t, std::int64_t,
                        AudioBufferList&) noexcept -> std::int32_t { return HostStatus::ok; };
        AudioBufferList output;
        output.numberBuffers = 2;
        output.buffers[0] = {1, 0, nullptr};
        output.buffers[1] = {1, 0, nullptr};
        ListenerAudioUnit::render(*unit->core(), HostPullInput::of(pull), {}, kBlock, output);
        host->beat += kBlock * kTempo / (60 * kRate);
    }

    // Times the release alone, then joins what it left running.
    double release()
    {
        const auto start = Clock::now();
        unit.reset();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        SerialQueue::joinThreadsLeftRunning();
        return seconds;
    }
};

void BM_ReleaseIdle(benchmark::State& state)
{
    for (auto _ : state) {
        Instance instance;
        if (!instance.unit) {
            state.SkipWithError("no instance");
            return;
        }
        instance.unit->engine()->runTickForTesting();
        state.SetIterationTime(instance.release());
    }
}

void BM_ReleaseWhileTakeConverts(benchmark::State& state)
{
    const std::string& take = fiveMinuteTake();
    for (auto _ : state) {
        Instance instance;
        if (!instance.unit) {
            state.SkipWithError("no instance");
            return;
        }
        ListenerCommand command;
        command.take = take;
        instance.app->send(*command.encode(), instance.unit->engine()->commandPort());
        instance.unit->engine()->runTickForTesting(); // the load starts on the work queue
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // well inside the conversion
        state.SetIterationTime(instance.release());
    }
}

void BM_ReleaseWhileCaptureAnalysed(benchmark::State& state)
{
    for (auto _ : state) {
        Instance instance;
        if (!instance.unit) {
            state.SkipWithError("no instance");
            return;
        }
        ListenerEngine& engine = *instance.unit->engine();
        instance.render(); // before the cycle: the tick arms the capture
        engine.runTickForTesting();
        instance.host->beat = 0;
        while (instance.host->beat < kCycleEnd)
            instance.render();
        instance.host->beat = 0;
        instance.render(); // the wrap ends the pass
        engine.runTickForTesting(); // the pass goes to the analysis job
        if (engine.currentReport().capture.state != ListenerReport::CaptureState::analysing) {
            state.SkipWithError("the pass did not reach the analysis");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the job is saving the file
        state.SetIterationTime(instance.release());
    }
}

BENCHMARK(BM_ReleaseIdle)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseWhileTakeConverts)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseWhileCaptureAnalysed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
LISTENER_BENCH_REAL_TIME_RATIO(
    "BM_ReleaseWhileTakeConverts/iterations:5/manual_time", "BM_ReleaseIdle/iterations:20/manual_time");
LISTENER_BENCH_REAL_TIME_RATIO(
    "BM_ReleaseWhileCaptureAnalysed/iterations:5/manual_time", "BM_ReleaseIdle/iterations:20/manual_time");

} // namespace
} // namespace listener::bench
