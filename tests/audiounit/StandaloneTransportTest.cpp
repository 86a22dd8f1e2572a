// The standalone app's transport against a frame-by-frame model of it: where each block starts,
// where the cycle wraps, where the clicks fall; the JACK master's position in quarter notes; and
// what play, stop and new settings do.

#include "audiounit/StandaloneTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace listener {
namespace {

// The playhead's frame `played` frames after play, on a timeline where the cycle runs over frames
// [0, cycleFrames) and the count-in over the countInFrames before it, the playhead wrapping on
// the very frame the cycle ends (the transport wraps only between blocks, but a block that starts
// after a wrap starts where this places it).
std::int64_t modelFrame(std::int64_t played, std::int64_t countInFrames, std::int64_t cycleFrames)
{
    if (played < countInFrames)
        return played - countInFrames;
    return (played - countInFrames) % cycleFrames;
}

struct PlayCase {
    const char* label;
    TransportSettings settings;
    double rate;
    std::int64_t block;
};

std::ostream& operator<<(std::ostream& out, const PlayCase& c)
{
    return out << c.label;
}

class StandaloneTransportPlay : public testing::TestWithParam<PlayCase> { };

// Every block of three passes starts where the model says, with the beat of that frame, and the
// clicks fall on the model's beat frames, each once, in count-in and cycle alike.
TEST_P(StandaloneTransportPlay, BlocksStartOnTheModelsFramesAndClickOnItsBeats)
{
    const PlayCase& c = GetParam();
    const TransportSettings& s = c.settings;
    ASSERT_EQ(s.limited(), s);
    StandaloneTransport transport(s);

    const double framesPerBeat = 60.0 * c.rate / s.tempo; // quarter notes
    const double beatFrames = framesPerBeat * 4.0 / s.meterDenominator; // the meter's beats
    const auto cycleFrames = static_cast<std::int64_t>(std::llround(s.cycleEnd() * framesPerBeat));
    const auto barFrames = static_cast<std::int64_t>(std::llround(s.barLength() * framesPerBeat));
    const std::int64_t countInFrames = s.countIn ? barFrames : 0;

    // The model's clicks: beat k of the timeline starts on the frame nearest k beats (halves to
    // the later frame); a downbeat every `numerator` beats.
    std::set<std::pair<std::int64_t, bool>> expected; // (frame played, downbeat)
    const std::int64_t total = countInFrames + 3 * cycleFrames;
    for (std::int64_t k = -s.meterNumerator; k < 3 * s.cycleBars * s.meterNumerator; ++k) {
        // Each pass starts its beats again on the cycle's first frame.
        const std::int64_t beatsPerPass = s.cycleBars * s.meterNumerator;
        const std::int64_t pass = k < 0 ? 0 : k / beatsPerPass;
        const std::int64_t inPass = k < 0 ? k : k % beatsPerPass;
        const auto beatFrame
            = static_cast<std::int64_t>(std::floor(static_cast<double>(inPass) * beatFrames + 0.5));
        const std::int64_t played = countInFrames + pass * cycleFrames + beatFrame;
        const bool heard = k < 0 ? s.countIn : s.click;
        if (heard && played >= 0 && played < total)
            expected.insert({played, k % s.meterNumerator == 0});
    }

    transport.play();
    std::set<std::pair<std::int64_t, bool>> clicked;
    for (std::int64_t played = 0; played < total; played += c.block) {
        const auto block = transport.advance(c.block, c.rate, nullptr);
        const std::int64_t frame = modelFrame(played, countInFrames, cycleFrames);
        ASSERT_EQ(block.reading.samplePosition, frame) << "the block from frame " << played << " played";
        ASSERT_EQ(block.reading.beat, static_cast<double>(frame) * (s.tempo / (60.0 * c.rate)));
        ASSERT_TRUE(block.reading.playing);
        ASSERT_EQ(block.reading.countingIn, frame < 0);
        ASSERT_TRUE(block.reading.cycling);
        ASSERT_EQ(block.reading.cycleStart, 0.0);
        ASSERT_EQ(block.reading.cycleEnd, s.cycleEnd());
        ASSERT_EQ(block.reading.tempo, s.tempo);
        for (std::size_t i = 0; i < block.clickCount; ++i) {
            const auto& click = block.clicks[i];
            ASSERT_TRUE(click.frame >= 0 && click.frame < c.block);
            EXPECT_TRUE(clicked.insert({played + click.frame, click.downbeat}).second)
                << "two clicks on frame " << played + click.frame;
        }
    }
    std::erase_if(clicked, [&](const auto& click) { return click.first >= total; });
    EXPECT_EQ(clicked, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandaloneTransportPlay,
    testing::Values(
        // 24000 frames a beat: beats and the cycle end fall on block edges.
        PlayCase {"BeatsOnBlockEdges",
            {.tempo = 120,
                .meterNumerator = 4,
                .meterDenominator = 4,
                .cycleBars = 2,
                .countIn = true,
                .click = true},
            48000, 1000},
        // 29690.72... frames a beat: nothing falls on a whole frame.
        PlayCase {"FramesPerBeatNotWhole",
            {.tempo = 97,
                .meterNumerator = 3,
                .meterDenominator = 4,
                .cycleBars = 3,
                .countIn = true,
                .click = true},
            48000, 512},
        // The cycle end inside a block, eighth-note beats, 44.1 kHz, no count-in.
        PlayCase {"EighthsWithoutCountIn",
            {.tempo = 140,
                .meterNumerator = 7,
                .meterDenominator = 8,
                .cycleBars = 1,
                .countIn = false,
                .click = true},
            44100, 4096},
        // Count-in clicks only; blocks of one frame.
        PlayCase {"CountInClicksOnly",
            {.tempo = 300,
                .meterNumerator = 2,
                .meterDenominator = 4,
                .cycleBars = 1,
                .countIn = true,
                .click = false},
            8000, 1},
        // A block longer than the whole cycle wraps more than once.
        PlayCase {"BlockLongerThanTheCycle",
            {.tempo = 300,
                .meterNumerator = 1,
                .meterDenominator = 16,
                .cycleBars = 1,
                .countIn = false,
                .click = true},
            8000, 700}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StandaloneTransport, StopsAtTheCycleStartAndPlaysFromTheCountIn)
{
    TransportSettings s; // 120 BPM, 4/4, four bars, count-in
    StandaloneTransport transport(s);
    const double rate = 48000;
    EXPECT_EQ(transport.lastReading().playing, false);
    EXPECT_EQ(transport.advance(100, rate, nullptr).reading.samplePosition, 0) << "stopped";
    EXPECT_EQ(transport.advance(100, rate, nullptr).reading.samplePosition, 0) << "a stopped playhead stays";

    transport.play();
    EXPECT_EQ(transport.advance(100, rate, nullptr).reading.samplePosition, -96000) << "a bar of count-in";
    transport.play(); // already playing: goes on
    EXPECT_EQ(transport.advance(100, rate, nullptr).reading.samplePosition, -95900);
    EXPECT_EQ(transport.lastReading().samplePosition, -95900);
    EXPECT_TRUE(transport.lastReading().countingIn);

    transport.stop();
    const auto stopped = transport.advance(100, rate, nullptr);
    EXPECT_FALSE(stopped.reading.playing);
    EXPECT_EQ(stopped.reading.samplePosition, 0);
    EXPECT_EQ(stopped.clickCount, 0u);

    s.countIn = false;
    transport.setSettings(s);
    transport.play();
    EXPECT_EQ(transport.advance(100, rate, nullptr).reading.samplePosition, 0) << "no count-in";
}

TEST(StandaloneTransport, NewSettingsKeepTheBeatOrReturnToTheCycleStart)
{
    TransportSettings s;
    s.countIn = false;
    StandaloneTransport transport(s);
    const double rate = 48000;
    transport.play();
    (void)transport.advance(36000, rate, nullptr); // to beat 1.5 at 120 BPM

    // A new tempo keeps the beat, on the frame nearest it at the new tempo.
    s.tempo = 97;
    transport.setSettings(s);
    auto block = transport.advance(10, rate, nullptr);
    EXPECT_EQ(block.reading.tempo, 97);
    EXPECT_EQ(block.reading.samplePosition, std::llround(1.5 * 60 * rate / 97));
    EXPECT_NEAR(block.reading.beat, 1.5, 0.5 * 97 / (60 * rate));

    // A new rate does the same.
    block = transport.advance(10, 44100, nullptr);
    const double beatBefore
        = (static_cast<double>(std::llround(1.5 * 60 * rate / 97)) + 10) * 97 / (60 * rate);
    EXPECT_NEAR(block.reading.beat, beatBefore, 0.5 * 97 / (60 * 44100));

    // A cycle that now ends before the playhead sends it back to the cycle start.
    transport.advance(3 * 44100, 44100, nullptr); // past beat 6
    s.meterNumerator = 1;
    s.cycleBars = 2; // two beats
    transport.setSettings(s);
    block = transport.advance(10, 44100, nullptr);
    EXPECT_EQ(block.reading.samplePosition, 0);
    EXPECT_EQ(block.reading.cycleEnd, 2.0);

    // Out-of-range settings are brought into range.
    s.tempo = 1000;
    transport.setSettings(s);
    EXPECT_EQ(transport.settings().tempo, TransportSettings::maximumTempo);
}

TEST(StandaloneTransport, SettingsAreBroughtIntoRange)
{
    struct Case {
        TransportSettings in;
        TransportSettings out;
    };
    const auto settings = [](double tempo, int numerator, int denominator, int bars) {
        return TransportSettings {
            .tempo = tempo, .meterNumerator = numerator, .meterDenominator = denominator, .cycleBars = bars};
    };
    const Case cases[] = {
        {settings(120, 4, 4, 4), settings(120, 4, 4, 4)},
        {settings(10, 0, 1, 0), settings(30, 1, 2, 1)},
        {settings(301, 17, 32, 33), settings(300, 16, 16, 32)},
        {settings(std::nan(""), 5, 6, 2), settings(120, 5, 4, 2)},
        {settings(-INFINITY, 12, 9, 8), settings(120, 12, 8, 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.in.limited(), c.out) << c.in.tempo << " " << c.in.meterNumerator << "/"
                                         << c.in.meterDenominator << " " << c.in.cycleBars;
}

TEST(StandaloneTransport, ReadsARollingMastersBarBeatAndTickInQuarterNotes)
{
    struct Case {
        const char* what;
        MasterPosition master;
        double beat; // quarter notes
        double tempo; // quarter notes per minute
    };
    const auto at = [](std::int32_t bar, std::int32_t beat, double tick, double beatsPerBar, double beatType,
                        double bpm, std::int64_t offset = 0) {
        MasterPosition m;
        m.rolling = true;
        m.barBeatTick = true;
        m.frame = 123456;
        m.bar = bar;
        m.beat = beat;
        m.tick = tick;
        m.beatsPerBar = beatsPerBar;
        m.beatType = beatType;
        m.ticksPerBeat = 1920;
        m.beatsPerMinute = bpm;
        m.barBeatTickOffset = offset;
        return m;
    };
    const Case cases[] = {
        {"the first beat", at(1, 1, 0, 4, 4, 120), 0, 120},
        {"bar 3 beat 2 and a half", at(3, 2, 960, 4, 4, 120), 9.5, 120},
        {"3/4", at(2, 3, 480, 3, 4, 90), 5.25, 90},
        {"6/8: eighth-note beats", at(2, 4, 0, 6, 8, 180), 4.5, 90},
        {"2/2: half-note beats", at(2, 2, 960, 2, 2, 60), 7, 120},
        {"an offset of 12000 frames at 48 kHz", at(1, 1, 0, 4, 4, 120, 12000), 0.5, 120},
    };
    for (const Case& c : cases) {
        const auto reading = followMaster(c.master, 48000);
        ASSERT_TRUE(reading) << c.what;
        EXPECT_DOUBLE_EQ(reading->beat, c.beat) << c.what;
        EXPECT_DOUBLE_EQ(reading->tempo, c.tempo) << c.what;
        EXPECT_EQ(reading->meterNumerator, c.master.beatsPerBar) << c.what;
        EXPECT_EQ(reading->meterDenominator, static_cast<std::int64_t>(c.master.beatType)) << c.what;
        EXPECT_EQ(reading->samplePosition, 123456) << c.what;
        EXPECT_TRUE(reading->playing) << c.what;
        EXPECT_FALSE(reading->cycling) << c.what;
        EXPECT_EQ(reading->source, TransportReading::Source::jack) << c.what;
    }

    MasterPosition good = at(1, 1, 0, 4, 4, 120);
    struct Refused {
        const char* what;
        void (*spoil)(MasterPosition&);
    };
    const Refused refused[] = {
        {"stopped", [](MasterPosition& m) { m.rolling = false; }},
        {"without bar, beat and tick", [](MasterPosition& m) { m.barBeatTick = false; }},
        {"bar 0", [](MasterPosition& m) { m.bar = 0; }},
        {"beat 0", [](MasterPosition& m) { m.beat = 0; }},
        {"a negative tick", [](MasterPosition& m) { m.tick = -1; }},
        {"no tempo", [](MasterPosition& m) { m.beatsPerMinute = 0; }},
        {"an infinite tempo", [](MasterPosition& m) { m.beatsPerMinute = INFINITY; }},
        {"no beats in a bar", [](MasterPosition& m) { m.beatsPerBar = 0; }},
        {"no beat type", [](MasterPosition& m) { m.beatType = 0; }},
        {"no ticks in a beat", [](MasterPosition& m) { m.ticksPerBeat = 0; }},
        {"a tick that is not a number", [](MasterPosition& m) { m.tick = std::nan(""); }},
    };
    for (const Refused& r : refused) {
        MasterPosition m = good;
        r.spoil(m);
        EXPECT_FALSE(followMaster(m, 48000)) << r.what;
    }
    EXPECT_FALSE(followMaster(good, 0)) << "no rate";

    // Starting again at a new place after a relocation: still the master's, standing.
    MasterPosition starting = good;
    starting.rolling = false;
    starting.starting = true;
    const auto relocating = followMaster(starting, 48000);
    ASSERT_TRUE(relocating);
    EXPECT_EQ(relocating->source, TransportReading::Source::jack);
    EXPECT_FALSE(relocating->playing);
    EXPECT_EQ(relocating->beat, 0);
}

TEST(StandaloneTransport, ARollingMasterStopsTheOwnTransportAndClicksOnItsBeats)
{
    TransportSettings s;
    s.countIn = false;
    s.click = true;
    StandaloneTransport transport(s);
    transport.play();
    (void)transport.advance(1000, 48000, nullptr);

    MasterPosition master;
    master.rolling = true;
    master.barBeatTick = true;
    master.frame = 48000;
    master.bar = 2;
    master.beat = 4;
    master.tick = 1920 - 96; // 1/20 beat before bar 3 at 120 BPM: 1200 frames
    master.beatsPerBar = 4;
    master.beatType = 4;
    master.beatsPerMinute = 120;
    const auto following = transport.advance(2048, 48000, &master);
    EXPECT_EQ(following.reading.source, TransportReading::Source::jack);
    EXPECT_DOUBLE_EQ(following.reading.beat, 7.95);
    ASSERT_EQ(following.clickCount, 1u);
    EXPECT_EQ(following.clicks[0], (StandaloneTransport::Click {1200, true}));
    EXPECT_EQ(transport.lastReading().source, TransportReading::Source::jack);

    // The master stops: the own transport is stopped too.
    master.rolling = false;
    const auto after = transport.advance(100, 48000, &master);
    EXPECT_EQ(after.reading.source, TransportReading::Source::own);
    EXPECT_FALSE(after.reading.playing);
    EXPECT_EQ(after.reading.samplePosition, 0);
}

// A master is another program: numbers it gives that are finite and positive but place its beats
// beyond any frame (a tempo so slow that a beat lasts more frames than a block can count, beats
// so far on that the next one is no other number) still leave the block at once, its clicks on
// its own frames. A click lost there is no loss; a render thread that never comes back is.
TEST(StandaloneTransport, AMasterWhoseBeatsLieBeyondAnyFrameLeavesTheBlockAtOnce)
{
    struct Case {
        const char* what;
        void (*spoil)(MasterPosition&);
    };
    const Case cases[] = {
        // A beat lasts 2.9e20 frames: the next beat's frame is no 64-bit number.
        {"1e-14 beats per minute", [](MasterPosition& m) { m.beatsPerMinute = 1e-14; }},
        // Beats of an 11.35th note: the clicks' eleventh-note grid rounds its point at 1.4e16
        // quarter notes to before the block, and the next point is the same number.
        {"an 11.35th-note beat 4e16 beats on",
            [](MasterPosition& m) {
                m.beatType = 11.35;
                m.ticksPerBeat = 1;
                m.tick = 39679419986698208;
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransportSettings s;
        s.click = true;
        StandaloneTransport transport(s);
        MasterPosition master;
        master.rolling = true;
        master.barBeatTick = true;
        c.spoil(master);
        const auto block = transport.advance(512, 48000, &master);
        EXPECT_EQ(block.reading.source, TransportReading::Source::jack);
        ASSERT_LE(block.clickCount, StandaloneTransport::maximumClicksPerBlock);
        for (std::size_t i = 0; i < block.clickCount; ++i)
            EXPECT_TRUE(block.clicks[i].frame >= 0 && block.clicks[i].frame < 512) << block.clicks[i].frame;
    }
}

TEST(ClickSound, StartsAtItsLoudestOnTheClickFrameAndRingsOnIntoTheNextBlock)
{
    StandaloneTransport::Block block;
    block.clicks[0] = {100, true};
    block.clicks[1] = {300, false};
    block.clickCount = 2;
    const double rate = 48000;
    const auto length = static_cast<std::size_t>(std::llround(ClickSound::seconds * rate));
    std::vector<float> left(400, 0.0f);
    std::vector<float> right(400, 0.25f);
    float* channels[] = {left.data(), right.data()};
    ClickSound sound;
    sound.mix(block, channels, 2, 400, rate);

    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(left[i], 0.0f) << "before the click, frame " << i;
    EXPECT_EQ(left[100], ClickSound::downbeatLevel);
    EXPECT_EQ(left[300], ClickSound::beatLevel) << "a new click starts over";
    EXPECT_EQ(right[300], 0.25f + ClickSound::beatLevel) << "added to what the channel holds";
    for (std::size_t i = 101; i < 400; ++i) {
        if (i != 300) {
            ASSERT_LT(std::abs(left[i]), i < 300 ? ClickSound::downbeatLevel : ClickSound::beatLevel) << i;
        }
    }

    // The second click goes on for its whole length, then stops.
    std::vector<float> next(length, 0.0f);
    float* more[] = {next.data()};
    sound.mix({}, more, 1, static_cast<std::int64_t>(length), rate);
    EXPECT_NE(next[0], 0.0f);
    EXPECT_NE(next[length - 100 - 1], 0.0f);
    for (std::size_t i = length - 100; i < length; ++i)
        ASSERT_EQ(next[i], 0.0f) << "after the click's end, frame " << i;
}

} // namespace
} // namespace listener
