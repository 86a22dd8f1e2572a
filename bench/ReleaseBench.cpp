// Releasing the last instance while its work queue is busy: a five-minute take being converted,
// and a 120-second capture being saved and analysed, against releasing an idle instance. Each
// iteration times, on the wall clock:
// - BM_Release*: the release of the audio-unit shell with its engine in this process, and the
//   join of every thread it left running, which is what the module's exit waits for;
// - BM_Unload* (when the plug-in is built): the built plug-in in a host process of its own
//   (listener-release-probe), from destroying the instance until JUCE's hosting has shut down and
//   the module is unloaded (its exit and dlclose).

#include "audiounit/ListenerAudioUnit.h"
#include "bench/Ratios.h"
#include "bench/release/FiveMinuteTake.h"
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
        writeFiveMinuteTake(file);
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

    // Times the release and the join of what it left running.
    double release()
    {
        const auto start = Clock::now();
        unit.reset();
        SerialQueue::joinThreadsLeftRunning();
        return std::chrono::duration<double>(Clock::now() - start).count();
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

#ifdef LISTENER_RELEASE_PROBE
// One run of listener-release-probe: the seconds its unload took, or absent with the reason.
std::optional<double> probeUnload(const char* what, std::string& why)
{
    int out[2];
    if (::pipe(out) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(LISTENER_RELEASE_PROBE), const_cast<char*>(what), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, LISTENER_RELEASE_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; spawned == 0 && (got = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        why = "listener-release-probe " + std::string(what) + " failed (its reason is on standard error)";
        return std::nullopt;
    }
    double ms = 0;
    if (std::sscanf(text.c_str(), "unload_ms %lf", &ms) != 1) {
        why = "listener-release-probe printed no time";
        return std::nullopt;
    }
    return ms / 1000;
}

void BM_Unload(benchmark::State& state, const char* what)
{
    for (auto _ : state) {
        std::string why;
        const auto seconds = probeUnload(what, why);
        if (!seconds) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

BENCHMARK_CAPTURE(BM_Unload, Idle, "idle")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unload, WhileTakeConverts, "take")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unload, WhileCaptureAnalysed, "capture")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
LISTENER_BENCH_REAL_TIME_RATIO(
    "BM_Unload/WhileTakeConverts/iterations:5/manual_time", "BM_Unload/Idle/iterations:5/manual_time");
LISTENER_BENCH_REAL_TIME_RATIO(
    "BM_Unload/WhileCaptureAnalysed/iterations:5/manual_time", "BM_Unload/Idle/iterations:5/manual_time");
#endif

} // namespace
} // namespace listener::bench
