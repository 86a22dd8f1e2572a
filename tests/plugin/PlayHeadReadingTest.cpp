#include "audiounit/juce/PlayHeadReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace listener {
namespace {

using Position = juce::AudioPlayHead::PositionInfo;
using Musical = PlayHeadReading::Musical;
using Transport = PlayHeadReading::Transport;

Position position(std::optional<double> bpm, std::optional<double> ppq)
{
    Position p;
    if (bpm)
        p.setBpm(*bpm);
    if (ppq)
        p.setPpqPosition(*ppq);
    return p;
}

TEST(PlayHeadReading, MusicalContextNeedsBothTempoAndPpq)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::optional<double> bpm, ppq;
        bool musical;
    } cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"tempo only", 120.0, std::nullopt, false},
        {"ppq only", std::nullopt, 3.5, false},
        {"both", 120.0, 3.5, true},
        {"tempo not a number", nan, 3.5, false},
        {"ppq infinite", 120.0, std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = PlayHeadReading::from(position(c.bpm, c.ppq));
        EXPECT_EQ(reading.musical.has_value(), c.musical);
        EXPECT_TRUE(reading.transport.has_value()); // a position object always carries a transport
    }
}

TEST(PlayHeadReading, CarriesTheHostsValues)
{
    auto p = position(97.5, 33.25);
    p.setTimeSignature(juce::AudioPlayHead::TimeSignature {7, 8});
    p.setIsPlaying(true);
    p.setIsRecording(true);
    p.setIsLooping(true);
    p.setLoopPoints(juce::AudioPlayHead::LoopPoints {32, 48});
    const auto reading = PlayHeadReading::from(p);
    EXPECT_EQ(reading.musical, (Musical {97.5, 7, 8, 33.25}));
    EXPECT_EQ(reading.transport, (Transport {true, true, true, 32, 48}));

    // Without a meter the context is 4/4; without loop points the cycle is zero.
    const auto bare = PlayHeadReading::from(position(120.0, 0.0));
    EXPECT_EQ(bare.musical, (Musical {120, 4, 4, 0}));
    EXPECT_EQ(bare.transport, (Transport {false, false, false, 0, 0}));
}

TEST(PlayHeadReading, LoopPointsArriveWhileLoopingIsOff)
{
    auto p = position(120.0, 0.0);
    p.setLoopPoints(juce::AudioPlayHead::LoopPoints {4, 8});
    EXPECT_EQ(PlayHeadReading::from(p).transport, (Transport {false, false, false, 4, 8}));
}

TEST(PlayHeadReading, NoPlayHeadMeansNoContext)
{
    EXPECT_EQ(PlayHeadReading::from(static_cast<const juce::AudioPlayHead*>(nullptr)), PlayHeadReading {});
}

PlayHeadReading playingCycle(double beat, bool playing = true, bool cycling = true)
{
    return {Musical {120, 4, 4, beat}, Transport {playing, false, cycling, 4, 8}};
}

TEST(PlayHeadReading, AdvancesTheBeatLikeTheNextRenderCall)
{
    // 120 bpm at 48 kHz: 24000 frames per beat.
    const struct {
        const char* name;
        PlayHeadReading start;
        std::int64_t frames;
        double beat;
    } cases[] = {
        {"inside the cycle", playingCycle(4.5), 12000, 5.0},
        {"to just before the end", playingCycle(7.0), 23999, 7.0 + 23999.0 / 24000},
        {"onto the end wraps to the start", playingCycle(7.0), 24000, 4.0},
        {"across the end", playingCycle(7.5), 24000, 4.5},
        {"pre-roll into the cycle", playingCycle(2.0), 48000, 4.0},
        {"stopped", playingCycle(7.5, false), 48000, 7.5},
        {"not cycling", playingCycle(7.5, true, false), 24000, 8.5},
        {"beyond the cycle end", playingCycle(9.0), 24000, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto later = c.start.advancedBy(c.frames, 48000);
        ASSERT_TRUE(later.musical);
        EXPECT_DOUBLE_EQ(later.musical->beat, c.beat);
        EXPECT_EQ(later.transport, c.start.transport);
    }

    const PlayHeadReading transportOnly {std::nullopt, Transport {true, false, false, 0, 0}};
    EXPECT_EQ(transportOnly.advancedBy(4096, 48000), transportOnly);
}

TEST(PlayHeadReading, SplitsLargeBlocksIntoRenderCalls)
{
    struct Call {
        int offset, frames;
        double beat;
        bool operator==(const Call&) const = default;
    };
    const struct {
        int frames;
        std::vector<Call> calls;
    } cases[] = {
        {0, {}},
        {1, {{0, 1, 4.5}}},
        {4096, {{0, 4096, 4.5}}},
        {4097, {{0, 4096, 4.5}, {4096, 1, 4.5 + 4096.0 / 24000}}},
        {10000, {{0, 4096, 4.5}, {4096, 4096, 4.5 + 4096.0 / 24000}, {8192, 1808, 4.5 + 8192.0 / 24000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<Call> calls;
        forEachRenderCall(playingCycle(4.5), c.frames, 4096, 48000,
            [&](int offset, int frames, const PlayHeadReading& reading) {
                calls.push_back({offset, frames, reading.musical->beat});
            });
        EXPECT_EQ(calls, c.calls);
    }
}

} // namespace
} // namespace listener
