// What the engine's tick pays to encode its report while the host plays: the beat changes every
// tick, so the report is encoded every tick, into the one string the engine keeps. Against
// copying the same bytes into a kept string, the least any sending of them costs.

#include "bench/Ratios.h"
#include "link/ListenerReport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace listener {
namespace {

// Playing a heard cycle of sixteen bars, one chord a bar, a take auditioned.
ListenerReport playingReport()
{
    ListenerReport r;
    r.instance = "0F8E2C1A-7B3D-4E5F-9A0B-1C2D3E4F5A6B";
    r.contextName = "Bass DI (Audio 3)";
    r.hasMusicalContext = true;
    r.hasTransportState = true;
    r.sampleRate = 48000;
    r.tempo = 120;
    r.meterNumerator = 4;
    r.meterDenominator = 4;
    r.beat = 37.3125;
    r.playing = true;
    r.cycling = true;
    r.cycleEndBeat = 64;
    r.capture = {ListenerReport::CaptureState::heard, 1, 1, 0.0, 64.0, 120.0,
        "/home/sam/Music/Brindlewax/Context/Bass DI (Audio 3) bars 1 to 17.wav"};
    r.key = HeardKey {{9, true}, 0.8123, 0, 64};
    r.audition = {true, "/home/sam/Music/Brindlewax/Takes/Verse bass 2.wav", "Verse bass 2", "bass", true,
        std::nullopt, 3.7};
    std::vector<ChordSegment> chords;
    for (int bar = 0; bar < 16; ++bar)
        chords.push_back(
            {4.0 * bar, 4.0 * bar + 4, (bar * 5) % 12, bar % 3 ? ChordQuality::minor : ChordQuality::major});
    r.chords = chords;
    return r;
}

void BM_TickReportEncode(benchmark::State& state)
{
    ListenerReport report = playingReport();
    std::string bytes;
    for (auto _ : state) {
        report.beat += 0.1875; // a tick's worth at 120 bpm
        if (!report.encode(bytes))
            std::abort();
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
}

void BM_TickReportCopy(benchmark::State& state)
{
    std::string text;
    if (!playingReport().encode(text))
        std::abort();
    std::string bytes;
    for (auto _ : state) {
        bytes.assign(text);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_TickReportEncode", BM_TickReportEncode);
    benchmark::RegisterBenchmark("BM_TickReportCopy", BM_TickReportCopy);
    return true;
}();

LISTENER_BENCH_RATIO("BM_TickReportEncode", "BM_TickReportCopy");

} // namespace
} // namespace listener
