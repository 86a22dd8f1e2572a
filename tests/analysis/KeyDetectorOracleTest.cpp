// The key detector against an independent implementation (KeyOracle.h) on music-like signals:
// chord progressions whose level moves by 40 dB from bar to bar, with and without a DC offset,
// mono, stereo and three channels, at 44.1, 48 and 96 kHz; tones a hair either side of the peak
// threshold; and clicks, whose flat spectrum makes every bin a plateau.

#include "analysis/KeyDetector.h"
#include "tests/analysis/KeyOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace listener {
namespace {

namespace oracle = test::oracle;

// Tolerances between single and double precision; each step's change moves the result further
// (FixturesDependOnEveryStep shows by how much).
constexpr double chromaTolerance = 1e-5;
constexpr double correlationTolerance = 1e-6;
constexpr double confidenceTolerance = 1e-5;

struct Fixture {
    std::string name;
    double rate;
    std::vector<std::vector<float>> channels;
    bool exactTies = false; // decisions that hang on exact equality, made exact on purpose
};

// A fixed-seed generator, so the fixtures are the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state_(seed)
    {
    }
    double uniform(double lo, double hi)
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    int below(int n) { return static_cast<int>(uniform(0, n)) % n; }

private:
    std::uint64_t state_;
};

std::size_t frameFor(double rate)
{
    return rate > 60000 ? 16384 : 8192;
}

// One voice of a part: a note with a few decaying harmonics, sounding in one bar.
struct Note {
    double midi;
    double amplitude;
    int harmonics;
};

// Adds `note` to `out` over [begin, end) with raised-cosine edges `ramp` samples long.
void addNote(std::vector<double>& out, const Note& note, double rate, std::size_t begin, std::size_t end,
    std::size_t ramp, Random& random)
{
    for (int h = 1; h <= note.harmonics; ++h) {
        const double f = 440.0 * std::pow(2.0, (note.midi - 69.0) / 12.0) * h;
        if (f > 0.45 * rate)
            break;
        const double a = note.amplitude / (h * h);
        // A rotating phasor (c, s), turned by the step (dc, ds) each sample.
        const double phase = random.uniform(0, 2 * std::numbers::pi);
        double c = a * std::cos(phase);
        double s = a * std::sin(phase);
        const double dc = std::cos(2 * std::numbers::pi * f / rate);
        const double ds = std::sin(2 * std::numbers::pi * f / rate);
        for (std::size_t i = begin; i < end && i < out.size(); ++i) {
            double edge = 1.0;
            const std::size_t fromStart = i - begin;
            const std::size_t toEnd = end - 1 - i;
            if (std::min(fromStart, toEnd) < ramp)
                edge = 0.5
                    - 0.5
                        * std::cos(std::numbers::pi * static_cast<double>(std::min(fromStart, toEnd)) / ramp);
            out[i] += edge * s;
            const double turned = c * dc - s * ds;
            s = c * ds + s * dc;
            c = turned;
        }
    }
}

// Diatonic triads of a key; the minor key takes its dominant from the harmonic minor scale.
std::vector<int> triad(int degree, bool minor)
{
    const int majorScale[7] = {0, 2, 4, 5, 7, 9, 11};
    const int minorScale[7] = {0, 2, 3, 5, 7, 8, 10};
    const int* scale = minor ? minorScale : majorScale;
    std::vector<int> notes;
    for (int i = 0; i < 3; ++i) {
        const int d = degree + 2 * i;
        int pc = scale[d % 7] + 12 * (d / 7);
        if (minor && degree == 4 && i == 1)
            pc += 1; // the leading note
        notes.push_back(pc);
    }
    return notes;
}

// A progression in a key: one chord per bar with its bass, and a melody on a second part; each
// bar at its own level. Parts: 0 = bass and chords, 1 = melody and chords, 2 = a counter-line
// that stops early; with two or three channels, channel c carries part c. With two channels, a
// tone an augmented fourth above the tonic sounds in phase on the left and in opposite phase on
// the right: a correct mix cancels it.
Fixture music(const std::string& name, std::uint64_t seed, double rate, int channels, double dc)
{
    Random random(seed);
    const int tonic = random.below(12);
    const bool minor = random.below(2) == 1;
    const std::size_t frame = frameFor(rate);
    const int bars = 6;
    const std::size_t bar = frame + static_cast<std::size_t>(random.uniform(0, 0.5) * frame);
    const std::size_t length = bar * bars;
    const std::size_t ramp = frame / 8;

    std::vector<std::vector<double>> parts(3, std::vector<double>(length, 0.0));
    const int progressions[4][6]
        = {{0, 3, 4, 0, 5, 4}, {0, 5, 3, 4, 0, 4}, {0, 4, 5, 3, 0, 4}, {0, 1, 4, 0, 3, 4}};
    const int* progression = progressions[random.below(4)];
    for (int b = 0; b < bars; ++b) {
        // Loud and quiet bars 40 dB apart, now and then one in between.
        const double db = random.below(3) == 0 ? -20.0 : (b + random.below(2)) % 2 == 0 ? 0.0 : -40.0;
        const double level = std::pow(10.0, db / 20.0);
        const std::size_t begin = static_cast<std::size_t>(b) * bar;
        const std::size_t end = begin + bar;
        const std::vector<int> chord = triad(progression[b], minor);
        const auto detune = [&] { return random.uniform(-0.15, 0.15); };
        addNote(
            parts[0], {36.0 + tonic + chord[0] + detune(), 0.10 * level, 6}, rate, begin, end, ramp, random);
        for (int pc : chord) {
            const Note n {60.0 + tonic + pc + detune(), random.uniform(0.03, 0.08) * level, 5};
            addNote(parts[0], n, rate, begin, end, ramp, random);
            addNote(parts[1], {n.midi + 12, n.amplitude * 0.5, 4}, rate, begin, end, ramp, random);
        }
        const int scale[7] = {0, 2, minor ? 3 : 4, 5, 7, minor ? 8 : 9, minor ? 10 : 11};
        for (int half = 0; half < 2; ++half) {
            const Note melody {72.0 + tonic + scale[random.below(7)] + detune(), 0.06 * level, 4};
            addNote(
                parts[1], melody, rate, begin + half * bar / 2, begin + (half + 1) * bar / 2, ramp, random);
        }
        if (end < length * 2 / 3)
            addNote(parts[2], {48.0 + tonic + chord[1] + detune(), 0.07 * level, 5}, rate, begin, end, ramp,
                random);
    }
    std::vector<double> foreign(length, 0.0);
    addNote(foreign, {66.0 + tonic + 0.05, 0.08, 3}, rate, 0, length, ramp, random);

    Fixture fixture {name, rate, {}};
    if (channels == 1) {
        std::vector<float> mono(length);
        for (std::size_t i = 0; i < length; ++i)
            mono[i] = static_cast<float>(parts[0][i] + parts[1][i] + parts[2][i] + dc);
        fixture.channels.push_back(std::move(mono));
    } else {
        for (int c = 0; c < channels; ++c) {
            std::vector<float> channel(c == 2 ? length * 2 / 3 : length);
            for (std::size_t i = 0; i < channel.size(); ++i) {
                const double sign = channels == 2 ? (c == 0 ? 1.0 : -1.0) : 0.0;
                channel[i]
                    = static_cast<float>(parts[static_cast<std::size_t>(c)][i] + sign * foreign[i] + dc);
            }
            fixture.channels.push_back(std::move(channel));
        }
    }
    return fixture;
}

// Steady tones on bin centres, whose magnitudes stand in the ratios of their amplitudes: one
// strong tone, and others at 1.001 %, 0.999 %, 0.5 %, 2 % and 6 % of it.
Fixture threshold(double rate)
{
    const std::size_t n = frameFor(rate);
    const std::size_t length = 3 * n;
    struct Tone {
        double hz;
        double fraction;
    };
    const Tone tones[] = {{440, 1}, {262, 0.01001}, {330, 0.00999}, {392, 0.005}, {587, 0.02}, {698, 0.06}};
    std::vector<double> sum(length, 0.0);
    for (const Tone& tone : tones) {
        const double bin = std::round(tone.hz * static_cast<double>(n) / rate);
        const double f = bin * rate / static_cast<double>(n);
        for (std::size_t i = 0; i < length; ++i)
            sum[i]
                += 0.4 * tone.fraction * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / rate);
    }
    std::vector<float> samples(sum.begin(), sum.end());
    return {"tones at the threshold, " + std::to_string(static_cast<int>(rate)) + " Hz", rate, {samples}};
}

// Clicks in the middle of a frame: the windowed frame is a single impulse, whose spectrum has the
// same magnitude in every bin, exactly, so every bin is a plateau.
Fixture clicks(double rate)
{
    const std::size_t n = frameFor(rate);
    std::vector<float> samples(3 * n, 0.0f);
    samples[n / 2] = 0.5f;
    samples[3 * n / 2] = 0.02f; // 32 dB below the first
    return {"clicks, " + std::to_string(static_cast<int>(rate)) + " Hz", rate, {samples}, true};
}

// A stereo chord, then a coda in both channels whose mix lies under the silence gate, though the
// sum of the channels would not: only a mix scaled by the number of channels leaves it out.
Fixture quietCoda(double rate)
{
    const std::size_t n = frameFor(rate);
    std::vector<float> left(5 * n), right(5 * n);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double w = 2 * std::numbers::pi * t;
        if (i < 2 * n) {
            left[i] = static_cast<float>(0.1 * std::sin(w * 261.6) + 0.05 * std::sin(w * 392.0));
            right[i] = static_cast<float>(0.1 * std::sin(w * 329.6) + 0.02 * std::sin(w * 523.3));
        } else {
            // A windowed RMS of 0.71e-4 in the mix, 1.41e-4 in the sum.
            left[i] = right[i] = static_cast<float>(1e-4 * std::sin(w * 370.0));
        }
    }
    return {"quiet coda, " + std::to_string(static_cast<int>(rate)) + " Hz", rate, {left, right}};
}

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;
    const double rates[] = {44100, 48000, 96000};
    const int channelCounts[] = {1, 2, 2, 3};
    for (int i = 0; i < 24; ++i) {
        const double rate = rates[i % 3];
        const int channels = channelCounts[i % 4];
        const double dc = (i / 2) % 2 == 1 ? 0.2 : 0.0;
        const std::string name = "music " + std::to_string(i) + " (" + std::to_string(static_cast<int>(rate))
            + " Hz, " + std::to_string(channels) + " ch" + (dc != 0 ? ", DC" : "") + ")";
        all.push_back(music(name, 2000 + static_cast<std::uint64_t>(i), rate, channels, dc));
    }
    for (double rate : {44100.0, 48000.0})
        all.push_back(threshold(rate));
    for (double rate : {48000.0, 96000.0})
        all.push_back(clicks(rate));
    all.push_back(quietCoda(44100));
    return all;
}

const std::vector<Fixture>& theFixtures()
{
    static const std::vector<Fixture> all = fixtures();
    return all;
}

const std::vector<std::optional<oracle::Outcome>>& oracleOutcomes()
{
    static const std::vector<std::optional<oracle::Outcome>> outcomes = [] {
        std::vector<std::optional<oracle::Outcome>> all;
        for (const Fixture& f : theFixtures())
            all.push_back(oracle::detect(f.channels, f.rate));
        return all;
    }();
    return outcomes;
}

double chromaDistance(const oracle::Outcome& a, const oracle::Outcome& b)
{
    double d = 0;
    for (std::size_t p = 0; p < 12; ++p)
        d = std::max(d, std::fabs(a.chroma[p] - b.chroma[p]));
    return d;
}

// The fixtures must not hang on rounding: otherwise single and double precision may part ways
// without either being wrong.
TEST(KeyDetectorOracle, FixturesStayClearOfEveryDecisionBoundary)
{
    const std::vector<Fixture>& all = theFixtures();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::optional<oracle::Outcome>& o = oracleOutcomes()[i];
        ASSERT_TRUE(o) << all[i].name;
        EXPECT_GT(o->frames, 1) << all[i].name;
        EXPECT_GT(o->gateMargin, 1e-3) << all[i].name;
        EXPECT_GT(o->scoreGap, 1e-5) << all[i].name;
        if (!all[i].exactTies) {
            EXPECT_GT(o->peakMargin, 1e-6) << all[i].name;
        }
    }
}

TEST(KeyDetectorOracle, DetectAgreesWithTheIndependentImplementation)
{
    const std::vector<Fixture>& all = theFixtures();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Fixture& f = all[i];
        const std::optional<oracle::Outcome>& expected = oracleOutcomes()[i];
        const std::optional<KeyDetector::Result> got = KeyDetector::detect(f.channels, f.rate);
        ASSERT_EQ(got.has_value(), expected.has_value()) << f.name;
        if (!got)
            continue;
        EXPECT_EQ(got->key, (MusicalKey {expected->tonic, expected->minor}))
            << f.name << ": " << got->key.name();
        EXPECT_EQ(got->runnerUp, (MusicalKey {expected->runnerUpTonic, expected->runnerUpMinor})) << f.name;
        EXPECT_NEAR(got->correlation, expected->correlation, correlationTolerance) << f.name;
        EXPECT_NEAR(got->confidence, expected->confidence, confidenceTolerance) << f.name;
        for (std::size_t p = 0; p < 12; ++p)
            EXPECT_NEAR(got->chroma[p], expected->chroma[p], chromaTolerance)
                << f.name << ", pitch class " << p;
    }
}

// Each step of the algorithm, changed alone in the oracle, moves the results of these fixtures
// well past the tolerances, and changes the key of some: the comparison above would notice the
// same change in the library.
TEST(KeyDetectorOracle, FixturesDependOnEveryStep)
{
    struct Variant {
        const char* what;
        oracle::Steps steps;
        int keysChanged; // at least
    };
    const Variant variants[] = {
        {"no normalisation of each frame", {false, 0.01, true}, 5},
        {"peak threshold 10 %", {true, 0.10, true}, 5},
        {"peak threshold 0.99 %", {true, 0.0099, true}, 0},
        {"peak without the DC and Nyquist term", {true, 0.01, false}, 2},
    };
    const std::vector<Fixture>& all = theFixtures();
    for (const Variant& v : variants) {
        int moved = 0;
        int keys = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::optional<oracle::Outcome>& straight = oracleOutcomes()[i];
            const std::optional<oracle::Outcome> changed
                = oracle::detect(all[i].channels, all[i].rate, v.steps);
            if (!changed || changed->tonic != straight->tonic || changed->minor != straight->minor)
                ++keys;
            if (!changed || chromaDistance(*changed, *straight) > 10 * chromaTolerance)
                ++moved;
        }
        EXPECT_GE(moved, 2) << v.what;
        EXPECT_GE(keys, v.keysChanged) << v.what;
        std::printf("%s: %d of %zu fixtures moved, %d changed key\n", v.what, moved, all.size(), keys);
    }
}

} // namespace
} // namespace listener
