// The engine's tick with a full report, reading a take with and without rate conversion, and how
// long the window's report request waits while a long take is being loaded.

#include "bench/Ratios.h"
#include "core/ListenerCore.h"
#include "engine/ListenerEngine.h"
#include "engine/SerialQueue.h"
#include "link/ListenerCommand.h"
#include "link/UDPSocket.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

namespace listener::bench {
namespace {

struct Host {
    double beat = 0;
    bool playing = false;
};

float chord(std::int64_t frame, double rate)
{
    const double t = static_cast<double>(frame) / rate;
    return static_cast<float>(0.2
        * (std::sin(2 * std::numbers::pi * 261.63 * t) + std::sin(2 * std::numbers::pi * 329.63 * t)
            + std::sin(2 * std::numbers::pi * 392.0 * t)));
}

void writeStereo16(const std::string& path, int rate, std::size_t frames)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return;
    std::vector<float> block(2 * 4096);
    for (std::size_t at = 0; at < frames; at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, frames - at);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = chord(static_cast<std::int64_t>(at + i), rate);
            block[2 * i] = v;
            block[2 * i + 1] = -v;
        }
        sf_writef_float(file, block.data(), static_cast<sf_count_t>(n));
    }
    sf_close(file);
}

// One tick of an engine whose report is as full as it gets: a host context, a capture that has
// been heard (key, range, file), a loaded take with title and part, a context name, and ten
// companion-app ports to send to.
void BM_Tick(benchmark::State& state)
{
    const test::TempFolder folder {"listener-bench"};
    const std::string take = folder / "take.wav";
    writeStereo16(take, 48000, 4800);

    auto core = std::make_shared<ListenerCore>();
    Host host;
    core->installRenderResources(
        PCMBuffer::make(48000, 2, 4096),
        [&host](double& tempo, double& numerator, std::int64_t& denominator, double& beat, std::int64_t&,
            double&) {
            tempo = 120, numerator = 4, denominator = 4, beat = host.beat;
            return true;
        },
        [&host](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
            flags = host.playing ? (HostTransportStateFlags::moving | HostTransportStateFlags::cycling) : 0u;
            cycleStart = 0, cycleEnd = 1;
            return true;
        });
    const auto clockStart = std::chrono::steady_clock::now();
    // Reports go to a socket of ours, not to a companion app that may be listening on 47231.
    auto reportSink = UDPSocket::create();
    reportSink->bind(0);
    ListenerEngine::Options options;
    options.sharedFolder = folder.path();
    options.commandPort = 0;
    options.reportPort = reportSink->boundPort();
    options.startTimer = false;
    options.clock = [clockStart] { return clockStart; }; // app ports never expire
    auto engine = ListenerEngine::create(core, options);
    struct Name : ContextNameSource {
        std::optional<std::string> contextName() const override { return "Lead vocal, verse 2"; }
    };
    auto name = std::make_shared<Name>();
    engine->setUnit(name);

    std::vector<std::unique_ptr<UDPSocket>> apps;
    ListenerCommand command;
    command.take = take;
    command.takeTitle = "Verse bass, take 3";
    command.takePart = "bass";
    command.audition = true;
    for (int i = 0; i < 10; ++i) {
        apps.push_back(UDPSocket::create());
        apps.back()->bind(0);
        apps.back()->send(*command.encode(), engine->commandPort());
    }

    // Play one pass of a one-beat cycle so that a key is heard.
    PCMBuffer& input = *core->inputPCM();
    std::vector<float> outL(512), outR(512);
    auto render = [&](std::int64_t at) {
        for (std::uint32_t i = 0; i < 512; ++i)
            input.channelData(0)[i] = input.channelData(1)[i] = chord(at + i, 48000);
        AudioBufferList out;
        out.numberBuffers = 2;
        out.buffers[0] = {1, 2048, outL.data()};
        out.buffers[1] = {1, 2048, outR.data()};
        core->render(512, input.bufferList(), out);
    };
    render(0);
    engine->runTickForTesting(); // arms the capture, starts the take load
    host.playing = true;
    for (std::int64_t at = 0; at < 24000 + 512; at += 512) {
        render(at);
        host.beat += 512.0 / 24000.0;
        if (host.beat >= 1)
            host.beat -= 1;
    }
    engine->runTickForTesting(); // hands the pass over
    engine->waitForWorkForTesting();
    engine->runTickForTesting();
    const ListenerReport report = engine->currentReport();
    if (!report.key || !report.capture.file || !report.audition.loaded || !report.contextName) {
        state.SkipWithError("the report is not full");
        return;
    }

    for (auto _ : state)
        engine->runTickForTesting();
    state.counters["report_bytes"] = static_cast<double>(report.encode()->size());

    engine.reset();
}
// The tick runs on the engine's thread: count the CPU time of the whole process.
BENCHMARK(BM_Tick)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// What any tick must at least do with the same report: send its bytes to the report port and to
// ten app ports from one socket.
void BM_TickSendFloor(benchmark::State& state)
{
    auto socket = UDPSocket::create();
    socket->bind(0);
    auto reportSink = UDPSocket::create();
    reportSink->bind(0);
    std::vector<std::unique_ptr<UDPSocket>> apps;
    for (int i = 0; i < 10; ++i) {
        apps.push_back(UDPSocket::create());
        apps.back()->bind(0);
    }
    const std::string bytes(804, 'x');
    for (auto _ : state) {
        socket->send(bytes, reportSink->boundPort());
        for (const auto& app : apps)
            socket->send(bytes, app->boundPort());
    }
}
BENCHMARK(BM_TickSendFloor)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
LISTENER_BENCH_RATIO("BM_Tick/process_time", "BM_TickSendFloor/process_time");

// The hand-over that runTickForTesting adds to every measured tick: one synchronous call of an
// empty task on a serial queue.
void BM_QueueSyncRoundTrip(benchmark::State& state)
{
    SerialQueue queue("bench.listener.sync");
    for (auto _ : state)
        queue.sync([] {});
}
BENCHMARK(BM_QueueSyncRoundTrip)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// A three-minute 44.1 kHz stereo 16-bit take, written once per process.
const std::string& threeMinuteTake()
{
    static const test::TempFolder folder {"listener-bench"}; // removed when the process ends
    static const std::string path = [] {
        const std::string file = folder / "three-minutes.wav";
        writeStereo16(file, 44100, 180 * 44100);
        return file;
    }();
    return path;
}

void readTakeAt(benchmark::State& state, double rate)
{
    const std::string& path = threeMinuteTake();
    for (auto _ : state) {
        auto result = ListenerEngine::readTake(path, rate);
        if (!result.ok()) {
            state.SkipWithError(result.error->message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.samples.left.data());
    }
    state.counters["audio_s_per_cpu_s"]
        = benchmark::Counter(180.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadTake3min(benchmark::State& state)
{
    readTakeAt(state, 48000);
}
void BM_ReadTake3minNoConvert(benchmark::State& state)
{
    readTakeAt(state, 44100);
}
BENCHMARK(BM_ReadTake3min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTake3minNoConvert)->Unit(benchmark::kMillisecond);
LISTENER_BENCH_RATIO("BM_ReadTake3min", "BM_ReadTake3minNoConvert");

// Resident memory of this process now and at its peak since the last resetPeakMemory(), in bytes
// (from /proc/self/status; 0 where it cannot be read).
struct Memory {
    double resident = 0;
    double peak = 0;
};
Memory memoryNow()
{
    Memory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            memory.resident = std::atof(line.c_str() + 6) * 1024;
        else if (line.rfind("VmHWM:", 0) == 0)
            memory.peak = std::atof(line.c_str() + 6) * 1024;
    }
    return memory;
}
bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// A 48 kHz stereo 16-bit take of the given length under two names (a hard link), written once per
// length and process: commands that alternate between the names load it again and again, each
// load replacing the one before, at the host's rate and so without conversion.
struct TwoNames {
    std::string first;
    std::string second;
};
const TwoNames& takeOfSeconds(int seconds)
{
    static const test::TempFolder folder {"listener-bench"}; // removed when the process ends
    static std::map<int, TwoNames> written;
    auto [at, inserted] = written.try_emplace(seconds);
    if (inserted) {
        at->second.first = folder / ("take-" + std::to_string(seconds) + "s.wav");
        at->second.second = folder / ("take-" + std::to_string(seconds) + "s-again.wav");
        writeStereo16(at->second.first, 48000, static_cast<std::size_t>(seconds) * 48000);
        std::filesystem::create_hard_link(at->second.first, at->second.second);
    }
    return at->second;
}

// Each iteration loads a take of state.range(0) seconds (read on the work queue, handed to the
// core on the engine queue) while a second thread asks for the report without pause, as the
// window does ten times a second. worst_report_wait_ms is the longest any currentReport() call
// waited in the whole run: the stall the host's UI would see. peak_memory_takes is the most the
// process's resident memory rose above its level before the first load, in take sizes (two
// channels of 32-bit samples), with the previous load's take still in the core (a figure for the
// long take; the short one's is the allocator's noise).
void BM_ReportWaitDuringTakeLoad(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const TwoNames& take = takeOfSeconds(seconds);
    const double takeBytes = static_cast<double>(seconds) * 48000 * 2 * sizeof(float);

    auto core = std::make_shared<ListenerCore>();
    core->installRenderResources(PCMBuffer::make(48000, 2, 4096), {}, {});
    auto reportSink = UDPSocket::create();
    reportSink->bind(0);
    ListenerEngine::Options options;
    options.sharedFolder = std::filesystem::path(take.first).parent_path().string();
    options.commandPort = 0;
    options.reportPort = reportSink->boundPort();
    options.startTimer = false;
    auto engine = ListenerEngine::create(core, options);
    auto app = UDPSocket::create();
    app->bind(0);

    std::atomic<bool> stop {false};
    std::atomic<std::int64_t> worstNanos {0};
    std::thread window([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(engine->currentReport());
            const std::int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start)
                                            .count();
            if (waited > worstNanos.load(std::memory_order_relaxed))
                worstNanos.store(waited, std::memory_order_relaxed);
        }
    });

    const bool measuresMemory = resetPeakMemory();
    const double residentBefore = memoryNow().resident;
    double peakRise = 0;
    ListenerCommand command;
    command.audition = true;
    std::int64_t loads = 0;
    for (auto _ : state) {
        command.take = loads++ % 2 == 0 ? take.first : take.second;
        app->send(*command.encode(), engine->commandPort());
        engine->runTickForTesting(); // reads the command and queues the load
        engine->waitForWorkForTesting(); // the read, then its completion on the engine queue
        engine->runTickForTesting();
        if (!engine->currentReport().audition.loaded) {
            state.SkipWithError("the take did not load");
            break;
        }
        if (measuresMemory)
            peakRise = std::max(peakRise, memoryNow().peak - residentBefore);
    }
    stop.store(true);
    window.join();
    if (core->takeState().takeFrames != static_cast<std::int64_t>(seconds) * 48000) {
        state.SkipWithError("the take did not load whole");
        return;
    }
    state.counters["worst_report_wait_ms"] = static_cast<double>(worstNanos.load()) / 1e6;
    if (measuresMemory)
        state.counters["peak_memory_takes"] = peakRise / takeBytes;
    engine.reset();
}
// Ten minutes against one second: the short take's worst wait is what the window waits
// for anyway on this machine, with the same threads and the same ticks.
BENCHMARK(BM_ReportWaitDuringTakeLoad)
    ->Arg(600)
    ->Arg(1)
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace listener::bench
