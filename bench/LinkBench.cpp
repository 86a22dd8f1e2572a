// Cost of the companion-app messages: encoding a full report (sent ten times a second) and
// decoding a full command, each against copying a text of the same length; and what the engine's
// tick pays while the host plays, when the beat changes every tick and the report, with its
// chords, is encoded into the one string the engine keeps, against copying the same bytes into a
// kept string.

#include "bench/Ratios.h"
#include "link/ListenerCommand.h"
#include "link/ListenerReport.h"
#include "tests/link/FullReport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace listener {
namespace {

// The tests' full report, at a tempo and playhead whose numbers take all their digits.
ListenerReport fullReport()
{
    ListenerReport r = test::fullReport();
    r.tempo = r.capture.heardTempo.emplace(87.333333);
    r.beat = 13.729166666666666;
    return r;
}

// Playing a heard cycle, one chord a bar for sixteen bars (every fourth a seventh chord, every
// third in an inversion), a take auditioned.
ListenerReport playingReport()
{
    ListenerReport r = fullReport();
    std::vector<ChordSegment> chords;
    for (int bar = 0; bar < 16; ++bar) {
        const std::int64_t root = (bar * 5) % 12;
        chords.push_back({4.0 * bar, 4.0 * bar + 4, root, bar % 3 ? ChordQuality::minor : ChordQuality::major,
            bar % 4 == 3 ? std::optional(ChordSeventh::minor) : std::nullopt,
            bar % 3 == 2 ? std::optional((root + 7) % 12) : std::nullopt});
    }
    r.chords = chords;
    return r;
}

const std::string fullCommandText
    = R"({"v":1,"seq":1042,"take":"/home/sam/Music/Brindlewax/Takes/Verse bass 2.wav",)"
      R"("takeTitle":"Verse bass 2","takePart":"bass","takeStartBeat":8.5,)"
      R"("audition":true,"level":0.8,"listenAgain":3})";

void copyText(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        std::string copy(text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void BM_ReportEncode(benchmark::State& state)
{
    const auto report = fullReport();
    for (auto _ : state) {
        auto text = report.encode();
        benchmark::DoNotOptimize(text);
    }
}

void BM_ReportCopy(benchmark::State& state)
{
    const auto text = fullReport().encode();
    if (!text)
        std::abort();
    copyText(state, *text);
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

void BM_CommandDecode(benchmark::State& state)
{
    if (!ListenerCommand::decode(fullCommandText))
        std::abort();
    for (auto _ : state) {
        auto command = ListenerCommand::decode(fullCommandText);
        benchmark::DoNotOptimize(command);
    }
}

void BM_CommandCopy(benchmark::State& state)
{
    copyText(state, fullCommandText);
}

// Registered by function rather than with BENCHMARK(), whose __COUNTER__ clang flags as an
// extension under -Wpedantic.
const bool registered = [] {
    benchmark::RegisterBenchmark("BM_ReportEncode", BM_ReportEncode);
    benchmark::RegisterBenchmark("BM_ReportCopy", BM_ReportCopy);
    benchmark::RegisterBenchmark("BM_TickReportEncode", BM_TickReportEncode);
    benchmark::RegisterBenchmark("BM_TickReportCopy", BM_TickReportCopy);
    benchmark::RegisterBenchmark("BM_CommandDecode", BM_CommandDecode);
    benchmark::RegisterBenchmark("BM_CommandCopy", BM_CommandCopy);
    return true;
}();

LISTENER_BENCH_RATIO("BM_ReportEncode", "BM_ReportCopy");
LISTENER_BENCH_RATIO("BM_TickReportEncode", "BM_TickReportCopy");
LISTENER_BENCH_RATIO("BM_CommandDecode", "BM_CommandCopy");

} // namespace
} // namespace listener
