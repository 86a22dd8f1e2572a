/*
 * Feeds made-up host positions through the steps that turn them into what a render call sees, and
 * checks each step with worked beats. A JUCE position becomes a reading, a clock sets its beat by
 * the sample position, an inference adds a cycle the host did not name, and the result is advanced
 * or split into render calls. The clock and the inference remember earlier blocks, so their tests
 * feed blocks in playing order through one instance, placing each reading before inferring from
 * it. Beats are quarter notes and the rate is 48 kHz wherever frames are counted.
 */
#include "plugin/PlayHeadReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace listener {
namespace {

using Position = juce::AudioPlayHead::PositionInfo;
using Musical = PlayHeadReading::Musical;
using Transport = PlayHeadReading::Transport;

// An empty argument leaves the field unset in the position, which the tests tell apart from a
// value of zero.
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
    // A tempo or beat that is present but not finite must count as missing, so these cases expect
    // the same as an unset field.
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
    // Both numbers are exact in binary, so the comparisons below can ask for equality without a
    // tolerance.
    auto p = position(97.5, 33.25);
    p.setTimeSignature(juce::AudioPlayHead::TimeSignature {7, 8});
    p.setIsPlaying(true);
    p.setIsRecording(true);
    p.setIsLooping(true);
    p.setLoopPoints(juce::AudioPlayHead::LoopPoints {32, 48});
    p.setTimeInSamples(1234567);
    const auto reading = PlayHeadReading::from(p);
    EXPECT_EQ(reading.musical, (Musical {97.5, 7, 8, 33.25}));
    // The sixth value says that the host gave loop points. It is separate from the third, which
    // says that looping is on.
    EXPECT_EQ(reading.transport, (Transport {true, true, true, 32, 48, true}));
    EXPECT_EQ(reading.samplePosition, 1234567);

    // Without a meter the context is 4/4; without loop points the cycle is zero.
    const auto bare = PlayHeadReading::from(position(120.0, 0.0));
    EXPECT_EQ(bare.musical, (Musical {120, 4, 4, 0}));
    EXPECT_EQ(bare.transport, (Transport {false, false, false, 0, 0}));
    EXPECT_EQ(bare.samplePosition, std::nullopt);
}

TEST(PlayHeadReading, LoopPointsArriveWhileLoopingIsOff)
{
    auto p = position(120.0, 0.0);
    p.setLoopPoints(juce::AudioPlayHead::LoopPoints {4, 8});
    // The loop points 4 and 8 are kept though the third value is false; the sixth is true because
    // they were given.
    EXPECT_EQ(PlayHeadReading::from(p).transport, (Transport {false, false, false, 4, 8, true}));
}

TEST(PlayHeadReading, NoPlayHeadMeansNoContext)
{
    // The cast gives the null the play head pointer type, so the overload taking a pointer is
    // called.
    EXPECT_EQ(PlayHeadReading::from(static_cast<const juce::AudioPlayHead*>(nullptr)), PlayHeadReading {});
}

// A reading at 120 bpm in 4/4 with a cycle from beat 4 to beat 8 and no sample position.
PlayHeadReading playingCycle(double beat, bool playing = true, bool cycling = true)
{
    return {Musical {120, 4, 4, beat}, Transport {playing, false, cycling, 4, 8}, std::nullopt};
}

// The beat a host on a grid of `ticks` per beat gives (nearest tick).
double onGrid(double beat, int ticks)
{
    // For example, frame 88321024 is beat 3680.042667. On 1920 ticks the fraction is 81.92 ticks,
    // rounded to 82, which gives 3680.042708, one frame late.
    return std::round(beat * ticks) / ticks;
}

TEST(SampleClock, PutsTheBeatOnTheHostsSampleClock)
{
    // 120 beats per minute at 48 kHz: 24000 frames per beat, a tick of 1920 per beat 12.5 frames.
    struct Block {
        // Empty stands for a host that gives no sample position; the -1 in the failure messages
        // below stands for that.
        std::optional<std::int64_t> sample;
        double hostBeat;
        double beat; // what the callbacks answer
        double tempo = 120;
        bool playing = true;
    };
    // Blocks of a case build on each other. In the tempo case the host's 7.25 at frame 72000
    // becomes the new origin at 90 bpm, and 24000 frames later the beat is 7.25 + 24000 * 90 /
    // 2880000 = 8. In the case starting at beat 100, frame 1000 would be beat 0.04 counted from
    // zero, much more than a tick away, so the clock runs on from 100 instead.
    const struct {
        const char* name;
        std::vector<Block> blocks;
    } cases[] = {
        {"rounded beats follow the sample position from beat 0",
            {{88320000, onGrid(88320000 / 24000.0, 1920), 3680},
                {88321024, onGrid(88321024 / 24000.0, 1920), 88321024 / 24000.0},
                {88322048, onGrid(88322048 / 24000.0, 960), 88322048 / 24000.0}}},
        {"a wrap of an unsplit block: the sample position goes back, the beat with it",
            {{95999000, onGrid(95999000 / 24000.0, 1920), 95999000 / 24000.0},
                {88320024, onGrid(88320024 / 24000.0, 1920), 88320024 / 24000.0}}},
        {"a beat off the sample position by more than a tick is the host's, and continues",
            {{1000, 100.0, 100.0}, {2024, onGrid(100 + 1024 / 24000.0, 1920), 100 + 1024 / 24000.0}}},
        {"a relocation of the beat alone is passed on",
            {{1000, 1000 / 24000.0, 1000 / 24000.0}, {2024, 50.0, 50.0},
                {3048, onGrid(50 + 1024 / 24000.0, 1920), 50 + 1024 / 24000.0}}},
        {"a tempo change sets the clock again from the host's beat",
            {{24000, 1.0, 1.0}, {48000, 2.0, 2.0, 120}, {72000, 7.25, 7.25, 90},
                {96000, onGrid(7.25 + 24000 * 90 / 2880000.0, 1920), 7.25 + 24000 * 90 / 2880000.0, 90}}},
        {"without a sample position the host's beat stands",
            {{std::nullopt, onGrid(1.3, 1920), onGrid(1.3, 1920)}}},
        {"stopped, the host's beat stands", {{31200, onGrid(1.3, 1920), onGrid(1.3, 1920), 120, false}}},
        {"an exact host's beat stands to the last bit, whatever its origin",
            {{0, 3680.0 + 0.1 / 3, 3680.0 + 0.1 / 3},
                {1024, 3680.0 + 0.1 / 3 + 1024 / 24000.0, 3680.0 + 0.1 / 3 + 1024 / 24000.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock for each case, kept across its blocks: an origin left from another case
        // would change the expected beats.
        SampleClock clock;
        for (const auto& block : c.blocks) {
            // The cycle is the same in all cases, even where the beat lies outside it, since the
            // clock is expected to pass the transport through unchanged.
            PlayHeadReading host {Musical {block.tempo, 4, 4, block.hostBeat},
                Transport {block.playing, false, true, 3680, 3696}, block.sample};
            const auto placed = clock.place(host, 48000);
            // The beat is read through the optional below, so a missing context has to end the
            // test here.
            ASSERT_TRUE(placed.musical);
            // Where the host's own beat is expected, even a last-bit change fails. A computed beat
            // may differ by the few units in the last place that the double comparison allows.
            if (block.beat == block.hostBeat) // the host's own value, to the last bit
                EXPECT_EQ(placed.musical->beat, block.beat) << "at sample " << block.sample.value_or(-1);
            else
                EXPECT_DOUBLE_EQ(placed.musical->beat, block.beat)
                    << "at sample " << block.sample.value_or(-1);
            EXPECT_EQ(placed.transport, host.transport);
            EXPECT_EQ(placed.samplePosition, host.samplePosition);
        }
    }
}

// A host that gives no loop points and relocates from the loop end to its start between blocks,
// its beat rounded to its tick grid (0: exact) and its sample position exact: through the clock,
// the cycle its wraps show is the loop's beats exactly.
TEST(PlayHeadReading, GetsTheCycleFromTheWrapsOfAHostWithoutLoopPoints)
{
    const struct {
        int ticksPerBeat;
        double tempo;
    } cases[] = {{0, 120}, {1920, 120}, {960, 120}, {0, 137.3}, {1920, 137.3}, {960, 105}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticksPerBeat) + " ticks, " + std::to_string(c.tempo) + " bpm");
        const double framesPerBeat = 60 * 48000 / c.tempo;
        // At 137.3 bpm beat 3680 falls on frame 77191551.35 and the loop starts at 77191551. The
        // wraps are therefore up to half a frame off the beats, yet the inferred cycle must still
        // be exactly 3680 to 3696.
        const auto loopStart = std::llround(3680 * framesPerBeat),
                   loopEnd = std::llround(3696 * framesPerBeat);
        // Looping is never switched on here, so a cycle seen without loop points can only come
        // from the inference.
        const auto reading = [&](std::int64_t frame, bool loopPoints) {
            auto p = position(c.tempo,
                c.ticksPerBeat > 0 ? onGrid(frame / framesPerBeat, c.ticksPerBeat) : frame / framesPerBeat);
            p.setIsPlaying(true);
            p.setTimeInSamples(frame);
            if (loopPoints)
                p.setLoopPoints(juce::AudioPlayHead::LoopPoints {3680, 3696});
            return PlayHeadReading::from(p);
        };
        SampleClock clock;
        CycleInference inference;
        // Starting 1000 frames early gives the first pass a pre-roll, so the first beat seen is
        // not the loop start.
        std::int64_t frame = loopStart - 1000;
        int wraps = 0;
        std::optional<PlayHeadReading> first; // the first with a cycle
        while (wraps < 4) {
            // Cuts the last block at the loop end, so that the jump falls between blocks. At 120
            // bpm the first pass is 385000 frames, 751 blocks of 512 and one of 488. The explicit
            // type is needed because the two arguments differ in type.
            const auto frames = std::min<std::int64_t>(512, loopEnd - frame);
            const auto host = reading(frame, false);
            const auto placed = clock.place(host, 48000).withInferredCycle(inference, frames, 48000);
            // One wrap is not enough to show a cycle. The first block after the second wrap must
            // bring it, and the blocks of the following passes must repeat it unchanged.
            if (wraps < 2)
                ASSERT_EQ(placed.transport, host.transport) << "no cycle before the second wrap";
            else if (!first)
                first = placed;
            else
                ASSERT_EQ(placed.transport, first->transport);
            frame += frames;
            // Equality is enough because no block runs past the loop end.
            if (frame == loopEnd) {
                frame = loopStart;
                ++wraps;
            }
        }
        ASSERT_TRUE(first);
        // Cycling is now true though the host never said so. The sixth value stays false, as no
        // loop points were given, and the seventh marks the cycle as inferred.
        EXPECT_EQ(first->transport, (Transport {true, false, true, 3680, 3696, false, true}));

        // A reading with loop points is the host's: the inference starts again.
        const auto own = reading(frame, true);
        EXPECT_EQ(clock.place(own, 48000).withInferredCycle(inference, 512, 48000).transport, own.transport);
        EXPECT_EQ(clock.place(reading(frame + 512, false), 48000)
                      .withInferredCycle(inference, 512, 48000)
                      .transport,
            reading(frame + 512, false).transport);
    }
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
        {"from the frame nearest the end", playingCycle(7.0 + 0.3 / 24000), 24000, 4.0},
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

    // With no beat to move, advancing must return the reading unchanged.
    const PlayHeadReading transportOnly {std::nullopt, Transport {true, false, false, 0, 0}, std::nullopt};
    EXPECT_EQ(transportOnly.advancedBy(4096, 48000), transportOnly);
}

TEST(PlayHeadReading, SplitsLargeBlocksIntoRenderCalls)
{
    // The defaulted comparison lets whole lists of calls be compared, with offsets, sizes and
    // beats all exact.
    struct Call {
        int offset, frames;
        double beat;
        bool operator==(const Call&) const = default;
    };
    // No call takes more than 4096 frames, and the last takes the rest: 10000 is 4096 + 4096 +
    // 1808. Each beat is the block's beat plus offset / 24000. An empty block makes no call at
    // all.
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
                // Reading the beat without a check is allowed because the starting reading has a
                // musical context, which advancing keeps.
                calls.push_back({offset, frames, reading.musical->beat});
            });
        EXPECT_EQ(calls, c.calls);
    }
}

} // namespace
} // namespace listener
