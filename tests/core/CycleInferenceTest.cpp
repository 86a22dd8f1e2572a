// The cycle of a host without loop points, inferred from its playhead's wraps: when a cycle is
// inferred and what it is, for hosts that relocate at block edges and hosts that wrap inside a
// block; what is no cycle; what ends one and what keeps it.

#include "core/CycleInference.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>

namespace listener {

// For the test's messages: found by argument-dependent lookup, so not in the unnamed namespace.
std::ostream& operator<<(std::ostream& out, const CycleInference::Cycle& c)
{
    return out << "cycle " << c.start << " to " << c.end;
}

namespace {

using Cycle = CycleInference::Cycle;

enum class Wraps {
    atLoopEnd, // ends the block on the loop end's frame; the next one begins at the loop start
    afterBlock, // locates to the loop start after the block that reached or crossed the loop end
    insideBlock, // wraps inside the block and says nothing: the next block begins as far past
                 // the loop start as this one ran past the loop end
};

// A host's transport that loops without telling where: the beat moves by the frames of each
// block, and the loop end lies on the frame nearest its beat.
struct LoopingHost {
    double rate = 48000;
    double tempo = 120;
    int block = 512;
    Wraps wraps = Wraps::atLoopEnd;
    double loopStart = 0;
    double loopEnd = 16;
    bool looping = true;
    bool playing = true;
    // After each relocation to the loop start, one block stands there before play goes on, as
    // JACK's transport does for a cycle.
    bool standsAfterLocating = false;
    double beat = 0; // at the next block's first frame
    int wrapsDone = 0;
    bool standing = false;

    double framesPerBeat() const { return 60 * rate / tempo; }

    // The next block, and the transport moved past it.
    CycleInference::Block next()
    {
        if (standing) {
            standing = false;
            return {false, beat, tempo, rate, block};
        }
        const double p = framesPerBeat();
        const bool beforeEnd = playing && looping && beat < loopEnd - 0.5 / p;
        const std::int64_t toEnd
            = beforeEnd ? std::llround((loopEnd - beat) * p) : std::numeric_limits<std::int64_t>::max();
        std::int64_t frames = block;
        if (wraps == Wraps::atLoopEnd && toEnd < frames)
            frames = toEnd;
        const CycleInference::Block played {playing, beat, tempo, rate, frames};
        if (playing && toEnd <= frames) {
            ++wrapsDone;
            // Inside a block, a loop shorter than the block wraps more than once.
            beat = wraps == Wraps::insideBlock
                ? loopStart + std::fmod(static_cast<double>(frames - toEnd) / p, loopEnd - loopStart)
                : loopStart;
            standing = standsAfterLocating && wraps != Wraps::insideBlock;
        } else if (playing) {
            beat += static_cast<double>(frames) / p;
        }
        return played;
    }
};

// The inference fed block by block; remembers what it answered last.
struct Listening {
    CycleInference inference;
    std::optional<Cycle> cycle;
    double beat = 0; // of the last block
    bool playing = false; // the last block played

    void play(LoopingHost& host)
    {
        const auto block = host.next();
        beat = block.beat;
        playing = block.playing;
        cycle = inference.observe(block);
    }
    // Plays blocks up to the next one that plays.
    void playOn(LoopingHost& host)
    {
        do
            play(host);
        while (!playing);
    }
    // Plays until the host has wrapped `wraps` more times.
    void playWraps(LoopingHost& host, int wraps)
    {
        const int until = host.wrapsDone + wraps;
        while (host.wrapsDone < until)
            play(host);
    }
    // Plays blocks until the one that begins at or after `beat` (looping, that is the next pass's).
    void playTo(LoopingHost& host, double to)
    {
        while (host.beat < to - 1e-9)
            play(host);
    }
};

// The default host's cycle, 0 to 16, inferred, and the playhead at beat 6 of the next pass.
Listening inferredAtBeat6(LoopingHost& host)
{
    Listening listening;
    listening.playWraps(host, 2);
    listening.playTo(host, 6);
    EXPECT_EQ(listening.cycle, (Cycle {0, 16}));
    return listening;
}

void expectCycle(const std::optional<Cycle>& seen, const Cycle& expected, double tolerance)
{
    ASSERT_TRUE(seen) << "no cycle, expected " << expected;
    if (tolerance == 0) {
        EXPECT_EQ(*seen, expected);
    } else {
        EXPECT_NEAR(seen->start, expected.start, tolerance);
        EXPECT_NEAR(seen->end, expected.end, tolerance);
    }
}

// A host that loops from the start of play, inferred at the first block after its second jump
// back, and kept the same for the passes after.
TEST(CycleInference, TheSecondJumpBackFromTheSamePlaceGivesTheCycle)
{
    struct Case {
        const char* name;
        LoopingHost host;
        Cycle expected;
        double tolerance; // 0: exactly
    };
    const auto host
        = [](Wraps wraps, double rate, double tempo, int block, double start, double end, double from) {
              LoopingHost h;
              h.wraps = wraps;
              h.rate = rate;
              h.tempo = tempo;
              h.block = block;
              h.loopStart = start;
              h.loopEnd = end;
              h.beat = from;
              return h;
          };
    const Case cases[] = {
        {"ends the block at the loop end", host(Wraps::atLoopEnd, 48000, 120, 512, 0, 16, 0), {0, 16}, 0},
        {"ends the block at the loop end, play from two beats before",
            host(Wraps::atLoopEnd, 48000, 120, 512, 3680, 3696, 3678), {3680, 3696}, 0},
        // At 137.3 beats per minute the loop's beats lie between frames: the cycle is the beats.
        {"loop points between frames", host(Wraps::atLoopEnd, 48000, 137.3, 480, 3680, 3696, 3680),
            {3680, 3696}, 0},
        // 352800 frames to the loop end are 344 blocks and 544 frames: the host locates to the
        // loop start after the block that crossed it, 480 frames past the end, every pass alike.
        {"locates after the block that crossed the loop end",
            host(Wraps::afterBlock, 44100, 120, 1024, 0, 16, 0), {0, 345 * 1024 / 22050.0}, 1e-9},
        {"locates after the block that reached the loop end",
            host(Wraps::afterBlock, 48000, 120, 1000, 0, 16, 0), {0, 16}, 0},
        {"locates, then stands a block at the loop start",
            [&] {
                auto h = host(Wraps::afterBlock, 48000, 120, 1024, 0, 16, 0);
                h.standsAfterLocating = true;
                return h;
            }(),
            {0, 16}, 0},
        // 700-frame blocks wrap 300 frames past the loop end in one pass and 600 in the next:
        // the two blocks leave the loop end between beats 15.9958 and 16.0125, where beat 16 is
        // the one on the coarsest grid.
        {"wraps inside blocks at different places", host(Wraps::insideBlock, 48000, 120, 700, 0, 16, 0),
            {0, 16}, 0},
        {"wraps inside blocks at different places, loop ending on a sixteenth note",
            host(Wraps::insideBlock, 48000, 120, 700, 0, 15.0625, 0), {0, 15.0625}, 0},
        {"wraps inside blocks at different places, loop between frames",
            host(Wraps::insideBlock, 48000, 137.3, 1024, 3680, 3696, 3679), {3680, 3696}, 0},
        // 315904.9 frames a pass are 617 blocks less 0.9 frame, 330750 are 646 blocks less two:
        // each wrap lies a frame earlier, or two frames later, in its block than the one before,
        // and lands as much earlier or later.
        {"wraps inside blocks a frame earlier every pass",
            host(Wraps::insideBlock, 48000, 109.4, 512, 0, 12, 0), {0, 12}, 0},
        {"wraps inside blocks two frames later every pass",
            host(Wraps::insideBlock, 44100, 96, 512, 0, 12, 0), {0, 12}, 0},
        // Blocks of 1000 from 300 frames in wrap 300 frames past the loop end every pass: the
        // host looks like one that locates after its blocks, and the cycle lies 300 frames late.
        {"wraps inside blocks at the same place every pass",
            host(Wraps::insideBlock, 48000, 120, 1000, 0, 16, 300 / 24000.0), {0.0125, 16.0125}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopingHost h = c.host;
        Listening listening;
        while (h.wrapsDone < 2) {
            listening.play(h);
            ASSERT_FALSE(listening.cycle) << "before the second jump, at beat " << listening.beat;
        }
        listening.playOn(h);
        expectCycle(listening.cycle, c.expected, c.tolerance);
        const Cycle first = *listening.cycle;
        for (int pass = 0; pass < 3; ++pass) {
            listening.playWraps(h, 1);
            listening.playOn(h);
            ASSERT_TRUE(listening.cycle) << "pass " << pass;
            EXPECT_EQ(*listening.cycle, first) << "pass " << pass;
        }
    }
}

// Jumps that are no cycle, or not yet: what happens between the first jump back and the next
// decides.
TEST(CycleInference, AJumpThatDoesNotRepeatIsNoCycle)
{
    struct Case {
        const char* name;
        // Called before every block after the first jump, with the blocks played since.
        std::function<void(LoopingHost&, int)> meanwhile;
        int wrapsUntilCycle; // the jumps back before the cycle is inferred; 0: none in five
        Cycle expected;
    };
    constexpr double frame = 1 / 24000.0; // at 120 beats per minute and 48 kHz
    const Case cases[] = {
        {"one jump back, then on past where it came from", [](LoopingHost& h, int) { h.looping = false; }, 0,
            {}},
        {"a pause between the two jumps",
            [](LoopingHost& h, int blocks) { h.playing = blocks < 100 || blocks > 102; }, 2, {0, 16}},
        {"a relocation back while stopped between the two jumps",
            [](LoopingHost& h, int blocks) {
                h.playing = blocks < 100 || blocks > 102;
                h.beat = blocks == 101 ? 2 : h.beat;
            },
            3, {0, 16}},
        {"the second jump from three frames further",
            [&](LoopingHost& h, int blocks) { h.loopEnd = blocks == 0 ? 16 + 3 * frame : h.loopEnd; }, 3,
            {0, 16 + 3 * frame}},
        {"the second jump from a frame further: the jumps agree",
            [&](LoopingHost& h, int blocks) { h.loopEnd = blocks == 0 ? 16 + frame : h.loopEnd; }, 2,
            {0, 16 + frame}},
        {"the second jump back to another beat",
            [](LoopingHost& h, int blocks) { h.loopStart = blocks == 0 ? 4 : h.loopStart; }, 3, {4, 16}},
        {"a jump ahead in every pass",
            [](LoopingHost& h, int) {
                if (std::abs(h.beat - 8) < 0.01)
                    h.beat = 10;
            },
            0, {}},
        {"a relocation back within the pass",
            [](LoopingHost& h, int blocks) { h.beat = blocks == 200 ? 2 : h.beat; }, 3, {0, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopingHost h;
        Listening listening;
        listening.playWraps(h, 1);
        int blocks = 0;
        while (h.wrapsDone < 6 && !listening.cycle) {
            c.meanwhile(h, blocks++);
            listening.play(h);
            if (blocks > 20000)
                break; // played on without looping
        }
        if (c.wrapsUntilCycle == 0) {
            EXPECT_FALSE(listening.cycle) << "at beat " << listening.beat;
            continue;
        }
        ASSERT_TRUE(listening.cycle);
        EXPECT_EQ(h.wrapsDone, c.wrapsUntilCycle);
        EXPECT_NEAR(listening.cycle->start, c.expected.start, 1e-9);
        EXPECT_NEAR(listening.cycle->end, c.expected.end, 1e-9);
    }
}

TEST(CycleInference, WrapsAFrameOrTwoAwayKeepTheCycleAsInferred)
{
    // A cycle that changed would have the engine arm a capture again.
    for (const Wraps wraps : {Wraps::atLoopEnd, Wraps::insideBlock}) {
        SCOPED_TRACE(static_cast<int>(wraps));
        LoopingHost h;
        h.wraps = wraps;
        h.block = 700;
        Listening listening;
        listening.playWraps(h, 2);
        listening.play(h);
        ASSERT_EQ(listening.cycle, (Cycle {0, 16}));
        // Each wrap agrees with the one before it as well.
        for (const double late : {1, 2, 2, 1, -1, -2, -1}) {
            h.loopEnd = 16 + late / 24000;
            listening.playWraps(h, 1);
            listening.play(h);
            EXPECT_EQ(listening.cycle, (Cycle {0, 16})) << late << " frames late";
        }
    }
}

TEST(CycleInference, ALoopShorterThanABlockIsNoCycle)
{
    // Wrapped inside 512-frame blocks, a loop of 400 frames jumps back by less than a block.
    LoopingHost h;
    h.wraps = Wraps::insideBlock;
    h.loopEnd = 400 / 24000.0;
    Listening listening;
    listening.playWraps(h, 10);
    EXPECT_FALSE(listening.cycle);
}

// Once inferred, where the playhead goes ends the cycle or keeps it, from the block on which the
// host goes there.
TEST(CycleInference, PlayingOnPastTheEndEndsTheCycleAtTheFirstBlockFromThere)
{
    const struct {
        const char* name;
        Wraps wraps;
        int block;
    } cases[] = {
        {"a block begins on the end", Wraps::atLoopEnd, 500}, // 768 blocks to the loop end
        {"the block that crossed the end was the last", Wraps::afterBlock, 700},
        {"a block crosses the end", Wraps::insideBlock, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopingHost h;
        h.wraps = c.wraps;
        h.block = c.block;
        Listening listening;
        listening.playWraps(h, 2);
        listening.playTo(h, 15.9);
        ASSERT_TRUE(listening.cycle);
        const double end = listening.cycle->end;
        h.looping = false;
        while (h.beat < end - 0.5 / 24000) {
            listening.play(h);
            ASSERT_TRUE(listening.cycle) << "at beat " << listening.beat;
        }
        listening.play(h);
        EXPECT_FALSE(listening.cycle) << "at beat " << listening.beat;
        listening.playTo(h, 40);
        EXPECT_FALSE(listening.cycle);
    }
}

TEST(CycleInference, ARelocationOutsideTheCycleEndsItAndOneInsideKeepsIt)
{
    const struct {
        double to;
        bool kept;
    } cases[] = {
        {8, true},
        {0, true},
        {-1.5 / 24000, true}, // within two frames of the start
        {16 - 1.0 / 24000, true}, // the frame before the end
        {-3.0 / 24000, false},
        {-1, false},
        {16, false},
        {40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        LoopingHost h;
        Listening listening = inferredAtBeat6(h);
        const Cycle inferred {0, 16};
        h.beat = c.to;
        listening.play(h);
        EXPECT_EQ(listening.cycle.has_value(), c.kept);
        if (!c.kept)
            continue;
        // The host loops on: the cycle stays through the next wraps.
        listening.playWraps(h, 2);
        listening.play(h);
        EXPECT_EQ(listening.cycle, inferred);
    }
}

TEST(CycleInference, AStopKeepsTheCycleAndPlayFromOutsideEndsIt)
{
    const struct {
        const char* name;
        double startAt; // NaN: where it stopped
        bool kept;
    } cases[] = {
        {"start where it stopped", std::numeric_limits<double>::quiet_NaN(), true},
        {"start from the cycle start", 0, true},
        {"start from inside the cycle", 12, true},
        {"start from before it", -4, false},
        {"start from its end", 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopingHost h;
        Listening listening = inferredAtBeat6(h);
        const Cycle inferred {0, 16};
        h.playing = false;
        for (int i = 0; i < 5; ++i) {
            listening.play(h);
            EXPECT_EQ(listening.cycle, inferred) << "stopped";
        }
        if (!std::isnan(c.startAt))
            h.beat = c.startAt;
        h.playing = true;
        listening.play(h);
        EXPECT_EQ(listening.cycle.has_value(), c.kept);
    }
}

TEST(CycleInference, ANewTempoKeepsTheCycleInBeats)
{
    LoopingHost h;
    Listening listening;
    listening.playWraps(h, 1);
    listening.playTo(h, 5);
    h.tempo = 97; // between the two jumps
    listening.playWraps(h, 1);
    listening.play(h);
    ASSERT_TRUE(listening.cycle);
    const Cycle inferred = *listening.cycle;
    EXPECT_EQ(inferred, (Cycle {0, 16}));
    listening.playTo(h, 9);
    h.tempo = 160; // inferred
    listening.playWraps(h, 2);
    listening.play(h);
    EXPECT_EQ(listening.cycle, inferred);
}

TEST(CycleInference, ANewLoopReplacesTheCycleOnceItRepeats)
{
    LoopingHost h;
    Listening listening;
    listening.playWraps(h, 2);
    listening.playTo(h, 2);
    h.loopEnd = 8; // inside the cycle: the jumps from 8 keep it until they have repeated
    listening.playWraps(h, 1);
    listening.play(h);
    EXPECT_EQ(listening.cycle, (Cycle {0, 16}));
    listening.playWraps(h, 1);
    listening.play(h);
    EXPECT_EQ(listening.cycle, (Cycle {0, 8}));
}

TEST(CycleInference, BlocksWithoutUsableNumbersCountAsAStop)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const CycleInference::Block bad[] = {
        {true, nan, 120, 48000, 512},
        {true, inf, 120, 48000, 512},
        {true, 4, nan, 48000, 512},
        {true, 4, -120, 48000, 512},
        {true, 4, 120, 0, 512},
        {true, 4, 120, inf, 512},
        {true, 4, 120, 48000, -1},
        {true, 1e300, 1e300, 1e-300, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& block : bad) {
        SCOPED_TRACE(block.beat);
        LoopingHost h;
        Listening listening = inferredAtBeat6(h);
        const std::optional<Cycle> inferred = Cycle {0, 16};
        EXPECT_EQ(listening.inference.observe(block), inferred);
        listening.play(h); // starts again inside the cycle
        EXPECT_EQ(listening.cycle, inferred);
    }
}

TEST(CycleInference, ObservingAllocatesNothing)
{
    LoopingHost h;
    h.wraps = Wraps::insideBlock;
    h.block = 700;
    Listening listening;
    ScopedAllocationCount count;
    listening.playWraps(h, 4);
    count.stop();
    EXPECT_TRUE(listening.cycle);
    if (!allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under this sanitizer";
    EXPECT_EQ(count.allocations(), 0);
}

} // namespace
} // namespace listener
