#include "analysis/ChordDetector.h"
#include "tests/analysis/ChordSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace listener {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Chord {
    double beats; // how long it sounds
    int root; // -1: silence
    bool minor = false;
    int inversion = 0; // 0: root in the bass, 1: the third, 2: the fifth
};

// The chord's bass note in the octave below middle C, then the triad in close position above it.
std::vector<float> render(const std::vector<Chord>& chords, double tempo, double rate)
{
    std::vector<test::Note> notes;
    double at = 0;
    for (const Chord& chord : chords) {
        if (chord.root >= 0) {
            const int intervals[3] = {0, chord.minor ? 3 : 4, 7};
            const int bass = 48 + (chord.root + intervals[chord.inversion]) % 12;
            notes.push_back({bass - 12, at, at + chord.beats, 1.6});
            for (int k = 0; k < 3; ++k) {
                int n = 48 + (chord.root + intervals[(chord.inversion + k) % 3]) % 12;
                while (n <= bass)
                    n += 12;
                notes.push_back({n, at, at + chord.beats, 1.6});
            }
        }
        at += chord.beats;
    }
    return test::renderNotes(notes, at, tempo, rate);
}

} // namespace

void PrintTo(const ChordSegment& c, std::ostream* os)
{
    *os << "{" << c.startBeat << ", " << c.endBeat << ", " << ChordDetector::symbol(c) << "}";
}

namespace {

ChordSegment segment(double start, double end, int root, bool minor)
{
    return {start, end, static_cast<std::int64_t>(root), minor ? ChordQuality::minor : ChordQuality::major,
        {}, {}};
}

ChordSegment noChord(double start, double end)
{
    return {start, end, std::nullopt, ChordQuality::none, {}, {}};
}

std::vector<ChordSegment> detect(
    const std::vector<float>& mono, double rate, double startBeat, double tempo, const Meter& meter = {4, 4})
{
    auto found = ChordDetector::detect({mono, mono}, rate, startBeat, tempo, meter);
    if (!found)
        return {};
    // The last segment ends where the samples do, which the rendering rounded to whole frames.
    for (ChordSegment& c : *found) {
        c.startBeat = std::round(c.startBeat * 1e3) / 1e3;
        c.endBeat = std::round(c.endBeat * 1e3) / 1e3;
    }
    return *found;
}

std::string chart(const std::vector<ChordSegment>& chords, const Meter& meter = {4, 4})
{
    return ChordDetector::chart(chords, meter);
}

TEST(ChordDetector, NamesTriadsOnEveryRootInEveryInversion)
{
    for (int root = 0; root < 12; ++root) {
        for (const bool minor : {false, true}) {
            for (int inversion = 0; inversion < 3; ++inversion) {
                {
                    const double rate = (root + inversion) % 2 == 0 ? 44100.0 : 96000.0;
                    const auto audio = render({{2, root, minor, inversion}}, 120, rate);
                    const auto found = detect(audio, rate, 0, 120);
                    ChordSegment expected = segment(0, 2, root, minor);
                    if (inversion > 0)
                        expected.bass = (root + (inversion == 1 ? (minor ? 3 : 4) : 7)) % 12;
                    EXPECT_EQ(found, std::vector<ChordSegment> {expected})
                        << ChordDetector::symbol(expected) << " inversion " << inversion << " at " << rate
                        << " Hz: " << chart(found);
                }
            }
        }
    }
}

TEST(ChordDetector, ChangesOnTheBeatsOfTheHostsGrid)
{
    // Am | Dm | E | Am over four bars of 4/4.
    const auto bars = render({{4, 9, true}, {4, 2, true}, {4, 4}, {4, 9, true}}, 100, 48000);
    EXPECT_EQ(detect(bars, 48000, 0, 100),
        (std::vector<ChordSegment> {segment(0, 4, 9, true), segment(4, 8, 2, true), segment(8, 12, 4, false),
            segment(12, 16, 9, true)}));

    // Changes in mid-bar, in a capture that starts half a beat into beat 3 of bar 3 (beat 8.5 in
    // 3/4): | C | C G | G Am |, the changes on the third beat of bar 4 and the second of bar 5.
    const auto midBar = render({{2.5, 0}, {2, 7}, {2, 9, true}}, 132, 44100);
    const auto found = detect(midBar, 44100, 8.5, 132, {3, 4});
    EXPECT_EQ(found,
        (std::vector<ChordSegment> {
            segment(8.5, 11, 0, false), segment(11, 13, 7, false), segment(13, 15, 9, true)}))
        << chart(found, {3, 4});
}

TEST(ChordDetector, SilenceIsNoChord)
{
    const std::vector<float> silence(96000, 0.0f);
    EXPECT_EQ(detect(silence, 48000, 0, 120), std::vector<ChordSegment> {noChord(0, 4)});

    const auto gap = render({{4, 0}, {4, -1}, {4, 7}}, 120, 48000);
    EXPECT_EQ(detect(gap, 48000, 0, 120),
        (std::vector<ChordSegment> {segment(0, 4, 0, false), noChord(4, 8), segment(8, 12, 7, false)}));
}

TEST(ChordDetector, UnusableInputGivesNothingOrNoChordWithoutFailing)
{
    const auto chord = render({{4, 0}}, 120, 48000);
    EXPECT_FALSE(ChordDetector::detect(std::vector<std::vector<float>> {}, 48000, 0, 120, {4, 4}));
    EXPECT_FALSE(ChordDetector::detect(std::vector<std::vector<float>> {{}}, 48000, 0, 120, {4, 4}));
    for (const double tempo : {0.0, -120.0, nan, 1e6})
        EXPECT_FALSE(ChordDetector::detect({chord}, 48000, 0, tempo, {4, 4})) << tempo;
    for (const double rate : {0.0, 4000.0, nan})
        EXPECT_FALSE(ChordDetector::detect({chord}, rate, 0, 120, {4, 4})) << rate;
    EXPECT_FALSE(ChordDetector::detect({chord}, 48000, nan, 120, {4, 4}));

    // A meter of 1/64 still estimates at most every eighth of a quarter note; NaN samples and a
    // constant offset are no tonal content.
    EXPECT_EQ(detect(chord, 48000, 0, 120, {1, 64}), std::vector<ChordSegment> {segment(0, 4, 0, false)});
    const std::vector<float> broken(96000, static_cast<float>(nan));
    EXPECT_EQ(detect(broken, 48000, 0, 120), std::vector<ChordSegment> {noChord(0, 4)});
    // One broken sample spoils no more than the frames around it.
    std::vector<float> spoiled = chord;
    spoiled[100] = static_cast<float>(nan);
    EXPECT_EQ(detect(spoiled, 48000, 0, 120), std::vector<ChordSegment> {segment(0, 4, 0, false)});
    for (const float level : {0.5f, 1e30f}) {
        const std::vector<float> offset(96000, level);
        EXPECT_EQ(detect(offset, 48000, 0, 120), std::vector<ChordSegment> {noChord(0, 4)}) << level;
    }
}

TEST(ChordDetector, KeepsTheFirstSegmentsBeyondTheCap)
{
    // A chord change on every beat, longer than the cap.
    std::vector<Chord> chords;
    for (std::size_t i = 0; i < ChordDetector::maxSegments + 20; ++i)
        chords.push_back({1, i % 2 == 0 ? 0 : 6});
    const auto audio = render(chords, 60, 8000);
    const auto found = detect(audio, 8000, 0, 60);
    ASSERT_EQ(found.size(), ChordDetector::maxSegments);
    EXPECT_EQ(found.front(), segment(0, 1, 0, false));
    EXPECT_EQ(found.back(), segment(255, 256, 6, false));
}

TEST(ChordChart, OneCellPerBar)
{
    const struct {
        std::vector<ChordSegment> chords;
        Meter meter;
        std::string text;
    } cases[] = {
        {{segment(0, 4, 9, true), segment(4, 8, 2, true), segment(8, 12, 4, false), segment(12, 16, 9, true)},
            {4, 4}, "| Am | Dm | E | Am |"},
        {{segment(0, 2, 0, false), segment(2, 4, 7, false)}, {4, 4}, "| C G |"},
        // A chord over a bar line is named again; flats and sharps are fixed per pitch class.
        {{segment(0, 6, 10, false), segment(6, 8, 6, true)}, {4, 4}, "| Bb | Bb F#m |"},
        // A capture from beat 2 of bar 2 in 3/4 with a gap of no chord.
        {{segment(4, 6, 3, false), noChord(6, 9), segment(9, 12, 8, true)}, {3, 4}, "| Eb | N.C. | Abm |"},
        // A segment that only touches the next bar line does not reach into that bar.
        {{segment(0, 4, 1, false)}, {4, 4}, "| C# |"},
        // Equal neighbours that were not merged (a decoded report may hold them) read as one.
        {{segment(0, 2, 4, true), segment(2, 4, 4, true)}, {4, 4}, "| Em |"},
        {{}, {4, 4}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chart(c.chords, c.meter), c.text);
}

TEST(ChordSymbol, SeventhsAndBassNotes)
{
    const auto chord
        = [](int root, bool minor, std::optional<ChordSeventh> seventh, std::optional<int> bass) {
              ChordSegment c = segment(0, 4, root, minor);
              c.seventh = seventh;
              if (bass)
                  c.bass = *bass;
              return c;
          };
    const struct {
        ChordSegment chord;
        std::string text;
    } cases[] = {
        {chord(0, false, ChordSeventh::minor, {}), "C7"},
        {chord(0, false, ChordSeventh::major, {}), "Cmaj7"},
        {chord(9, true, ChordSeventh::minor, {}), "Am7"},
        {chord(9, true, ChordSeventh::major, {}), "Am(maj7)"},
        {chord(0, false, {}, 4), "C/E"},
        {chord(9, true, ChordSeventh::minor, 7), "Am7/G"},
        {chord(2, false, {}, 6), "D/F#"},
        {chord(10, false, {}, 2), "Bb/D"},
        // A bass on the root, in any octave's spelling, is no inversion.
        {chord(4, true, {}, 4), "Em"},
        {chord(4, true, {}, 16), "Em"},
        {chord(7, false, ChordSeventh::minor, -7), "G7/F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChordDetector::symbol(c.chord), c.text);
    ChordSegment none = noChord(0, 4);
    none.bass = 4;
    EXPECT_EQ(ChordDetector::symbol(none), "N.C.");
}

TEST(ChordChart, NamesSeventhsAndInversions)
{
    ChordSegment c7 = segment(0, 4, 0, false);
    c7.seventh = ChordSeventh::minor;
    ChordSegment amOverG = segment(4, 6, 9, true);
    amOverG.seventh = ChordSeventh::minor;
    amOverG.bass = 7;
    ChordSegment cOverE = segment(6, 8, 0, false);
    cOverE.bass = 4;
    EXPECT_EQ(chart({c7, amOverG, cOverE}), "| C7 | Am7/G C/E |");
}

// A decoded report may hold any finite segments: out of order, overlapping, reversed, or spread
// over more bars than a chart can show. The chart is then read in order of the starts, or empty.
TEST(ChordChart, SegmentsOutOfOrderOrReversedGiveABoundedChart)
{
    const struct {
        std::vector<ChordSegment> chords;
        std::string text;
    } cases[] = {
        {{segment(4, 8, 2, true), segment(0, 4, 9, true)}, "| Am | Dm |"},
        {{segment(0, 8, 0, false), segment(2, 6, 7, false)}, "| C G | C G |"},
        {{segment(8, 0, 0, false)}, "| - |"},
        {{segment(8, 12, 0, false), segment(4, -1e300, 7, false)}, "| - | C |"},
        {{segment(0, 4, 0, false), segment(-1e300, -1e299, 7, false)}, ""},
        {{segment(1e300, 1e300 + 4, 0, false), segment(-1e300, 0, 7, false)}, ""},
        {{segment(0, 4e6, 0, false)}, ""},
        {{segment(0, 4, 0, false), segment(nan, 8, 7, false)}, ""},
        {{segment(0, std::numeric_limits<double>::infinity(), 0, false)}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chart(c.chords), c.text);
}

} // namespace
} // namespace listener
