// The engine's tick with a full report, what idle instances cost on the process's engine
// thread, reading a take with and without rate conversion, and how long the window's report
// request waits while a long take is being loaded.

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
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>
#include <time.h>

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

// CPU seconds that this process's engine thread has used so far (0 when there is none), from
// the scheduler's count in /proc.
double engineThreadSeconds()
{
    double seconds = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "listener.engine")
            continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds)
            seconds += nanoseconds * 1e-9;
    }
    return seconds;
}

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A port nobody listens on, as the companion app's is when it is not running.
std::uint16_t deadPort()
{
    auto socket = UDPSocket::create();
    return socket && socket->bind(0) ? socket->boundPort() : 0;
}

// Idle instances as a host holds them: engines on the real clock, their cores rendered by this
// thread in 512-frame blocks at about real-time pace, the transport stopped (argument 0: every
// report equals the one before) or playing (1: the beat moves every tick). Their reports go to a
// port nobody listens on. Each iteration is one beat; its time is the engine thread's CPU time
// over it, per instance.
void BM_IdleInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    struct Transport {
        double beat = 0;
        bool playing = false;
    } transport;
    transport.playing = state.range(1) != 0;
    const test::TempFolder folder {"listener-bench"};
    const std::uint16_t reportPort = deadPort();
    std::vector<std::shared_ptr<ListenerCore>> cores;
    std::vector<std::shared_ptr<ListenerEngine>> engines;
    for (int i = 0; i < count; ++i) {
        auto core = std::make_shared<ListenerCore>();
        core->installRenderResources(
            PCMBuffer::make(48000, 2, 4096),
            [&transport](double& tempo, double& numerator, std::int64_t& denominator, double& beat,
                std::int64_t&, double&) {
                tempo = 120, numerator = 4, denominator = 4, beat = transport.beat;
                return true;
            },
            [&transport](std::uint32_t& flags, double&, double& cycleStart, double& cycleEnd) {
                flags = transport.playing ? HostTransportStateFlags::moving : 0u;
                cycleStart = 0, cycleEnd = 16;
                return true;
            });
        ListenerEngine::Options options;
        options.sharedFolder = folder.path();
        options.commandPort = 0;
        options.reportPort = reportPort;
        engines.push_back(ListenerEngine::create(core, options));
        cores.push_back(std::move(core));
    }
    std::vector<float> outL(512), outR(512);
    auto renderAll = [&] {
        for (const auto& core : cores) {
            AudioBufferList out;
            out.numberBuffers = 2;
            out.buffers[0] = {1, 2048, outL.data()};
            out.buffers[1] = {1, 2048, outR.data()};
            core->render(512, core->inputPCM()->bufferList(), out);
        }
        if (transport.playing)
            transport.beat = std::fmod(transport.beat + 512.0 / 24000.0, 16.0);
    };
    const auto block = std::chrono::microseconds(10667);
    auto next = std::chrono::steady_clock::now();
    auto playFor = [&](std::chrono::milliseconds duration) {
        for (const auto end = std::chrono::steady_clock::now() + duration;
             std::chrono::steady_clock::now() < end;) {
            renderAll();
            next += block;
            std::this_thread::sleep_until(next);
        }
    };
    playFor(std::chrono::milliseconds(300)); // every engine has ticked and armed its capture
    for (auto _ : state) {
        const double before = engineThreadSeconds();
        playFor(ListenerEngine::tickPeriod);
        state.SetIterationTime((engineThreadSeconds() - before) / count);
    }
    state.counters["report_bytes"] = static_cast<double>(engines.front()->currentReport().encode()->size());
}
BENCHMARK(BM_IdleInstances)
    ->Args({32, 0})
    ->Args({32, 1})
    ->ArgNames({"instances", "playing"})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

// The kernel's send floor for the same datagrams: a thread that wakes once a beat and sends an
// idle instance's report with sendto, as many times as there are instances, to a port nobody
// listens on. The time is its CPU time per datagram, its wake-up included.
void BM_IdleSendFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto core = std::make_shared<ListenerCore>();
    ListenerEngine::Options options;
    options.commandPort = 0;
    options.reportPort = deadPort();
    options.startTimer = false;
    const test::TempFolder folder {"listener-bench"};
    options.sharedFolder = folder.path();
    auto engine = ListenerEngine::create(core, options);
    engine->runTickForTesting();
    const auto bytes = engine->currentReport().encode();
    auto socket = UDPSocket::create();
    if (!bytes || !socket || !socket->bind(0)) {
        state.SkipWithError("no report to send");
        return;
    }
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double before = threadSeconds();
        next += ListenerEngine::tickPeriod;
        std::this_thread::sleep_until(next);
        for (int i = 0; i < count; ++i)
            socket->send(*bytes, options.reportPort);
        state.SetIterationTime((threadSeconds() - before) / count);
    }
    state.counters["report_bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_IdleSendFloor)
    ->Args({32})
    ->ArgNames({"instances"})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);
LISTENER_BENCH_REAL_TIME_RATIO("BM_IdleInstances/instances:32/playing:0/iterations:30/manual_time",
    "BM_IdleSendFloor/instances:32/iterations:30/manual_time");
LISTENER_BENCH_REAL_TIME_RATIO("BM_IdleInstances/instances:32/playing:1/iterations:30/manual_time",
    "BM_IdleSendFloor/instances:32/iterations:30/manual_time");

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

// A ten-minute 48 kHz stereo 16-bit take under two names (a hard link), written once per
// process: commands that alternate between the names load it again and again, each load
// replacing the one before, at the host's rate and so without conversion.
constexpr int kLongTakeSeconds = 600;
struct TwoNames {
    std::string first;
    std::string second;
};
const TwoNames& tenMinuteTake()
{
    static const test::TempFolder folder {"listener-bench"}; // removed when the process ends
    static const TwoNames names = [] {
        TwoNames written {folder / "ten-minutes.wav", folder / "ten-minutes-again.wav"};
        writeStereo16(written.first, 48000, static_cast<std::size_t>(kLongTakeSeconds) * 48000);
        std::filesystem::create_hard_link(written.first, written.second);
        return written;
    }();
    return names;
}

// An engine over the take's folder and a second thread that asks it for the report without
// pause, as the window does ten times a second, keeping the longest wait: the stall the host's
// UI would see.
class ReportWaitRig {
public:
    ReportWaitRig()
        : core_(std::make_shared<ListenerCore>())
    {
        core_->installRenderResources(PCMBuffer::make(48000, 2, 4096), {}, {});
        reportSink_->bind(0);
        app_->bind(0);
        ListenerEngine::Options options;
        options.sharedFolder = std::filesystem::path(tenMinuteTake().first).parent_path().string();
        options.commandPort = 0;
        options.reportPort = reportSink_->boundPort();
        options.startTimer = false;
        engine_ = ListenerEngine::create(core_, options);
        window_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(engine_->currentReport());
                const auto waited = std::chrono::steady_clock::now() - start;
                worst_ = std::max(worst_, waited);
                if (waited > std::chrono::milliseconds(5))
                    ++over5ms_;
            }
        });
    }
    ~ReportWaitRig() { stopWindow(); }

    // Stops the asking and sets the counters: worst_report_wait_ms, the longest currentReport()
    // wait, and waits_over_5ms, how many waited longer than 5 ms.
    void count(benchmark::State& state)
    {
        stopWindow();
        state.counters["worst_report_wait_ms"] = std::chrono::duration<double, std::milli>(worst_).count();
        state.counters["waits_over_5ms"] = static_cast<double>(over5ms_);
    }

    // Names the take in a command and runs the engine until the load has completed.
    bool load(const std::string& take)
    {
        ListenerCommand command;
        command.audition = true;
        command.take = take;
        app_->send(*command.encode(), engine_->commandPort());
        engine_->runTickForTesting(); // reads the command and queues the load
        engine_->waitForWorkForTesting(); // the read, then its completion on the engine queue
        engine_->runTickForTesting();
        return engine_->currentReport().audition.loaded
            && core_->takeState().takeFrames == static_cast<std::int64_t>(kLongTakeSeconds) * 48000;
    }

private:
    void stopWindow()
    {
        stop_.store(true);
        if (window_.joinable())
            window_.join();
    }

    std::shared_ptr<ListenerCore> core_;
    std::unique_ptr<UDPSocket> reportSink_ = UDPSocket::create();
    std::unique_ptr<UDPSocket> app_ = UDPSocket::create();
    std::shared_ptr<ListenerEngine> engine_;
    std::atomic<bool> stop_ {false};
    // The window thread's until it is joined.
    std::chrono::steady_clock::duration worst_ {};
    std::int64_t over5ms_ = 0;
    std::thread window_;
};

// Each iteration loads the ten-minute take (read on the work queue, handed to the core on the
// engine queue, the previous take freed). peak_memory_takes is the most the process's resident memory rose
// above its level before the first load, in take sizes (two channels of 32-bit samples), the previous load's
// take still in the core included.
void BM_ReportWaitDuringTakeLoad(benchmark::State& state)
{
    const TwoNames& take = tenMinuteTake();
    const double takeBytes = static_cast<double>(kLongTakeSeconds) * 48000 * 2 * sizeof(float);
    ReportWaitRig rig;
    const bool measuresMemory = resetPeakMemory();
    const double residentBefore = memoryNow().resident;
    double peakRise = 0;
    std::int64_t loads = 0;
    for (auto _ : state) {
        if (!rig.load(loads++ % 2 == 0 ? take.first : take.second)) {
            state.SkipWithError("the take did not load whole");
            return;
        }
        if (measuresMemory)
            peakRise = std::max(peakRise, memoryNow().peak - residentBefore);
    }
    rig.count(state);
    if (measuresMemory)
        state.counters["peak_memory_takes"] = peakRise / takeBytes;
}

// The baseline: the same take read and freed as often, on this thread beside an engine that has
// nothing to do with it. What the window waits here is the machine's share (the scheduler, the
// kernel mapping and unmapping the take's memory), not the engine queue's.
void BM_ReportWaitBesideTakeRead(benchmark::State& state)
{
    const TwoNames& take = tenMinuteTake();
    ReportWaitRig rig;
    for (auto _ : state) {
        const TakeFile::Result read = ListenerEngine::readTake(take.first, 48000);
        if (!read.ok()) {
            state.SkipWithError(read.error->message.c_str());
            return;
        }
    }
    rig.count(state);
}

// The floor: an idle engine asked for its report for as long as a load takes.
void BM_ReportWaitIdle(benchmark::State& state)
{
    ReportWaitRig rig;
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    rig.count(state);
}
BENCHMARK(BM_ReportWaitDuringTakeLoad)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportWaitBesideTakeRead)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportWaitIdle)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace listener::bench
