/*
 * Checks the key detector at three depths: classify on hand-written chroma vectors, chroma on
 * synthetic tones, and detect on whole recordings given as channels. The tones come from
 * test::sine and test::weightedChord, so the expected pitch class or key is known beforehand. Many
 * expectations hold no stored number: they make two calls whose inputs differ only in something
 * that must not matter, such as a padded channel or a spoiled frame, and require equal results.
 * The tests share constant tables and two pure helpers, so they can run in any order.
 */
#include "analysis/KeyDetector.h"

#include "tests/analysis/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stop_token>
#include <thread>
#include <vector>

namespace listener {
namespace {

using KeyDetector::Chroma;
using test::sine;

// Index 0 is the tonic. weightedChord scales each weight by 0.01, so the tonic's 6.35 becomes a
// sine of amplitude 0.0635 in each of two octaves.
const double majorWeights[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
const double minorWeights[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With equal maxima the lowest index wins, because max_element keeps the first one it meets.
std::size_t largestIndex(const Chroma& chroma)
{
    return static_cast<std::size_t>(std::max_element(chroma.begin(), chroma.end()) - chroma.begin());
}

TEST(KeyDetectorClassify, KnownChromaVectors)
{
    // Keys are written {tonic, minor} with C as 0, so {9, true} is A minor. The field `what` names
    // the row in a failure message.
    struct Case {
        const char* what;
        Chroma chroma;
        MusicalKey key;
        double correlation;
        MusicalKey runnerUp;
        double confidence;
    };
    const Chroma cMajorTriad = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    const Chroma cAlone = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Chroma gMajorProfile {};
    // Turns the profile so that its tonic weight lands on G: i = 0 goes to index 7, and i = 5
    // wraps round to index 0.
    for (std::size_t i = 0; i < 12; ++i)
        gMajorProfile[(i + 7) % 12] = KeyDetector::majorProfile[i];
    Chroma equal {};
    // Twelve times 0.5 sums to exactly 6, so here the mean is exact and every deviation from it is
    // a true zero.
    equal.fill(0.5);
    Chroma equalInexact {}; // 0.1 x 12 / 12 is not 0.1: the spread must still count as none
    equalInexact.fill(0.1);
    const Case cases[] = {
        {"major profile", KeyDetector::majorProfile, {0, false}, 1.0, {9, true}, 1.0},
        {"minor profile", KeyDetector::minorProfile, {0, true}, 1.0, {3, false}, 1.0},
        {"C E G", cMajorTriad, {0, false}, 0.833783, {4, true}, 0.352776},
        {"C alone", cAlone, {0, false}, 0.684473, {0, true}, 0.001645},
        {"major profile on G", gMajorProfile, {7, false}, 1.0, {4, true}, 1.0},
        {"all equal", equal, {0, false}, 0.0, {0, true}, 0.0},
        {"all equal, inexact mean", equalInexact, {0, false}, 0.0, {0, true}, 0.0},
    };
    for (const Case& c : cases) {
        // For the flat rows no key scores above another. The expected C major, then C minor,
        // therefore fixes the order of ties: lower tonic first, and major before minor on the same
        // tonic.
        const KeyDetector::Result result = KeyDetector::classify(c.chroma);
        EXPECT_EQ(result.key, c.key) << c.what;
        EXPECT_NEAR(result.correlation, c.correlation, 1e-6) << c.what;
        EXPECT_EQ(result.runnerUp, c.runnerUp) << c.what;
        EXPECT_NEAR(result.confidence, c.confidence, 1e-6) << c.what;
        EXPECT_EQ(result.chroma, c.chroma) << c.what;
    }
    // The runner-up's own score, from the unclamped confidence: 4 (r1 - r2) / r1.
    const KeyDetector::Result triad = KeyDetector::classify(cMajorTriad);
    // With the numbers of the table: 0.833783 - 0.352776 x 0.833783 / 4 = 0.760248, the score of E
    // minor.
    EXPECT_NEAR(triad.correlation - triad.confidence * triad.correlation / 4.0, 0.760248, 1e-6);
    const KeyDetector::Result major = KeyDetector::classify(KeyDetector::majorProfile);
    // Compared exactly, unlike the table's 1e-6, since a limited value is the bound itself and
    // carries no rounding.
    EXPECT_EQ(major.confidence, 1.0); // 4 x 0.350352 is limited to 1
}

// One NaN or infinity spreads through the mean into every score, so no key can be told from
// another. The result must then fall back to the order of ties with confidence 0. The returned
// chroma is left unchecked, as NaN never equals itself.
TEST(KeyDetectorClassify, NonFiniteChromaGivesAResult)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Chroma& chroma :
        {Chroma {nan, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, Chroma {inf, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        const KeyDetector::Result result = KeyDetector::classify(chroma);
        EXPECT_EQ(result.key, (MusicalKey {0, false}));
        EXPECT_EQ(result.runnerUp, (MusicalKey {0, true}));
        // This also rules out a NaN confidence, which would compare unequal to 0.
        EXPECT_EQ(result.confidence, 0.0);
    }
}

// The first frame holds an A, everything after it a C: the result changes exactly when the
// second frame (starting at N/2) fits.
TEST(KeyDetectorChroma, FramesOverlapByHalfAndSizeFollowsTheSampleRate)
{
    struct Case {
        double sampleRate;
        std::size_t frame;
    };
    // The rows sit on both sides of the switch: 60000 Hz still takes the short frame, 60000.5 Hz
    // already takes the long one.
    const Case cases[]
        = {{44100, 8192}, {48000, 8192}, {60000, 8192}, {60000.5, 16384}, {96000, 16384}, {192000, 16384}};
    for (const Case& c : cases) {
        const std::size_t n = c.frame;
        const std::vector<float> signal = concat(sine(440, c.sampleRate, n), sine(261.63, c.sampleRate, n));
        // Looks at the first samples of one shared signal without copying them, so successive
        // calls differ only in length.
        const auto upTo = [&](std::size_t length) {
            return KeyDetector::chroma(std::span<const float>(signal.data(), length), c.sampleRate);
        };
        EXPECT_FALSE(upTo(n - 1)) << c.sampleRate;
        const std::optional<Chroma> one = upTo(n);
        ASSERT_TRUE(one) << c.sampleRate;
        EXPECT_EQ(largestIndex(*one), 9u) << c.sampleRate;
        EXPECT_EQ((*one)[0], 0.0) << c.sampleRate;
        // With n = 8192, 12287 samples still hold one frame and must give an identical result;
        // sample 12288 completes the second.
        EXPECT_EQ(upTo(n + n / 2 - 1), one) << c.sampleRate;
        const std::optional<Chroma> two = upTo(n + n / 2);
        ASSERT_TRUE(two) << c.sampleRate;
        // The second frame covers n/2 to 3n/2, half A and half C, so pitch class 0 now gets a
        // share.
        EXPECT_GT((*two)[0], 0.0) << c.sampleRate;
    }
}

TEST(KeyDetectorChroma, OnlyPeaksBetween55HzAnd5kHzCount)
{
    const double rate = 48000;
    const std::size_t length = 48000;
    const std::optional<Chroma> a = KeyDetector::chroma(sine(440, rate, length), rate);
    ASSERT_TRUE(a);
    EXPECT_EQ(largestIndex(*a), 9u);
    // The largest entry is divided by itself, which gives exactly 1 and allows an exact
    // comparison.
    EXPECT_EQ((*a)[9], 1.0);
    EXPECT_EQ(*std::max_element(a->begin(), a->end()), 1.0);

    // Bins of an 8192-sample frame are about 5.86 Hz apart at 48 kHz. A 50 Hz tone falls between
    // bins 8 and 9, at 46.9 and 52.7 Hz, both still under the lower limit.
    EXPECT_FALSE(KeyDetector::chroma(sine(50, rate, length), rate));
    EXPECT_FALSE(KeyDetector::chroma(sine(6000, rate, length), rate));

    // Beside a 440 Hz tone, a 50 Hz or 6000 Hz tone of the same level adds nothing.
    for (double other : {50.0, 6000.0}) {
        // At 0.3 each the two tones stay within 0.6 together. The reference was made at 0.5, which
        // does not matter because the chroma is scaled to its largest entry.
        std::vector<float> mix = sine(440, rate, length, 0.3);
        const std::vector<float> tone = sine(other, rate, length, 0.3);
        for (std::size_t i = 0; i < length; ++i)
            mix[i] += tone[i];
        const std::optional<Chroma> mixed = KeyDetector::chroma(mix, rate);
        ASSERT_TRUE(mixed) << other;
        for (std::size_t p = 0; p < 12; ++p)
            EXPECT_NEAR((*mixed)[p], (*a)[p], 1e-6) << other << " Hz, pitch class " << p;
    }
}

TEST(KeyDetectorChroma, SilenceAndSignalsBelowTheGateGiveNothing)
{
    const double rate = 48000;
    const std::size_t length = 3 * 8192;
    EXPECT_FALSE(KeyDetector::chroma(std::vector<float>(length, 0.0f), rate));
    EXPECT_FALSE(
        KeyDetector::detect({std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)}, rate));
    // A sine of amplitude a has a windowed RMS of about 0.707 a; the gate is at 1e-4.
    EXPECT_FALSE(KeyDetector::chroma(sine(440, rate, length, 1.3e-4), rate));
    EXPECT_FALSE(KeyDetector::detect({sine(440, rate, length, 1.3e-4)}, rate));
    EXPECT_TRUE(KeyDetector::chroma(sine(440, rate, length, 1.6e-4), rate));
    // One loud frame among silent ones is all that counts.
    const std::vector<float> late = concat(std::vector<float>(4 * 8192, 0.0f), sine(440, rate, 8192));
    EXPECT_EQ(KeyDetector::chroma(late, rate), KeyDetector::chroma(sine(440, rate, 8192), rate));
}

TEST(KeyDetectorDetect, FindsTheKeyOfAWeightedChord)
{
    struct Case {
        // A reference to the whole array, since weightedChord takes twelve weights by reference
        // and a plain pointer would not bind to it.
        const double (&weights)[12];
        int tonic;
        double sampleRate;
        MusicalKey key;
    };
    const Case cases[] = {
        {majorWeights, 3, 48000, {3, false}},
        {minorWeights, 9, 44100, {9, true}},
        {majorWeights, 6, 96000, {6, false}},
        {minorWeights, 1, 48000, {1, true}},
    };
    for (const Case& c : cases) {
        // 32768 samples hold three overlapping frames at 96 kHz, where a frame is 16384 long, and
        // seven at the lower rates. In the first row the weight 6.35 sounds on pitch class 3 and
        // 5.19, seven semitones up, on 10.
        const std::vector<float> left = test::weightedChord(c.weights, c.tonic, c.sampleRate, 2 * 16384);
        const std::optional<KeyDetector::Result> result = KeyDetector::detect({left, left}, c.sampleRate);
        ASSERT_TRUE(result) << c.key.name();
        EXPECT_EQ(result->key, c.key) << result->key.name();
        EXPECT_GT(result->correlation, 0.9) << c.key.name();
        EXPECT_EQ(*std::max_element(result->chroma.begin(), result->chroma.end()), 1.0);
        // Two identical channels mix to the channel itself.
        EXPECT_EQ(KeyDetector::detect({left}, c.sampleRate), result) << c.key.name();
    }
}

// A stop request ends the work with no result, and a token whose stop was never asked for
// changes nothing.
TEST(KeyDetectorDetect, AStopRequestEndsTheWorkWithoutAResult)
{
    const std::vector<float> left = test::weightedChord(majorWeights, 3, 48000, 8 * 16384);
    std::stop_source untouched;
    EXPECT_EQ(KeyDetector::detect({left, left}, 48000, untouched.get_token()),
        KeyDetector::detect({left, left}, 48000));
    std::stop_source stopped;
    // Requested before the call, so the outcome does not depend on timing. Two channels and one
    // are both tried.
    stopped.request_stop();
    EXPECT_FALSE(KeyDetector::detect({left, left}, 48000, stopped.get_token()));
    EXPECT_FALSE(KeyDetector::detect({left}, 48000, stopped.get_token()));
}

TEST(KeyDetectorDetect, HighRatesNeedTheLongerFrame)
{
    const std::vector<float> tone = sine(440, 96000, 16384);
    EXPECT_FALSE(KeyDetector::detect({std::vector<float>(tone.begin(), tone.end() - 1)}, 96000));
    EXPECT_TRUE(KeyDetector::detect({tone}, 96000));
    // Half the samples are enough at 48 kHz. Read at that rate the tone is 220 Hz, still an A
    // within the counted range.
    EXPECT_TRUE(KeyDetector::detect({std::vector<float>(tone.begin(), tone.begin() + 8192)}, 48000));
}

TEST(KeyDetectorDetect, ChannelsOfOtherLengthsAreCutOrEndEarly)
{
    const double rate = 48000;
    const std::vector<float> a = sine(440, rate, 4 * 8192);
    const std::vector<float> b = sine(261.63, rate, 6 * 8192);
    // The first channel sets the length, so the samples of b past the end of a must have no
    // influence.
    const std::vector<float> bCut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(a.size()));
    EXPECT_EQ(KeyDetector::detect({a, b}, rate), KeyDetector::detect({a, bCut}, rate));

    const std::vector<float> bShort(b.begin(), b.begin() + 8192);
    std::vector<float> bPadded = bShort;
    bPadded.resize(a.size(), 0.0f);
    EXPECT_EQ(KeyDetector::detect({a, bShort}, rate), KeyDetector::detect({a, bPadded}, rate));
    // An empty channel that is not the first counts as silence, and it must not keep a later
    // channel from being mixed in.
    EXPECT_EQ(KeyDetector::detect({a, {}}, rate),
        KeyDetector::detect({a, std::vector<float>(a.size(), 0.0f)}, rate));
    EXPECT_TRUE(KeyDetector::detect({a, {}, b}, rate));
}

TEST(KeyDetectorDetect, DegenerateInputGivesNoKeyAndNeverCrashes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    const std::vector<float> tone = sine(440, 48000, 3 * 8192);

    EXPECT_FALSE(KeyDetector::detect(std::vector<std::vector<float>> {}, 48000));
    // The first channel is empty, so the length is zero whatever the second one holds.
    EXPECT_FALSE(KeyDetector::detect({{}, tone}, 48000));
    // 1e300 is finite and positive, yet its bins lie so far apart that none falls between 55 Hz
    // and 5 kHz.
    for (double rate : {0.0, -48000.0, nan, inf, -inf, 1e300})
        EXPECT_FALSE(KeyDetector::detect({tone}, rate)) << rate;
    EXPECT_FALSE(KeyDetector::detect({std::vector<float>(3 * 8192, fnan)}, 48000));
    EXPECT_FALSE(KeyDetector::detect({std::vector<float>(3 * 8192, finf)}, 48000));
    // 3e38 fits in a float, but its square does not, so the energy overflows in single precision.
    EXPECT_FALSE(KeyDetector::detect({std::vector<float>(3 * 8192, 3e38f)}, 48000));

    // A bad sample spoils only the frames that hold it: the last frame still counts.
    std::vector<float> spoiled = tone;
    // Frames start every 4096 samples. Sample 100 lies in the frame at 0, sample 9000 in those at
    // 4096 and 8192; the frames at 12288 and 16384 hold neither.
    spoiled[100] = fnan;
    spoiled[9000] = -finf;
    const auto lastFrame = std::vector<float>(tone.end() - 8192, tone.end());
    EXPECT_EQ(KeyDetector::chroma(spoiled, 48000), KeyDetector::chroma(lastFrame, 48000));
}

TEST(KeyDetectorDetect, ConcurrentCallsAgreeWithASerialCall)
{
    const std::vector<float> music = test::weightedChord(majorWeights, 5, 48000, 4 * 8192);
    const std::optional<KeyDetector::Result> expected = KeyDetector::detect({music, music}, 48000);
    ASSERT_TRUE(expected);
    // Sized before any thread starts, so the elements never move and each thread writes only its
    // own. The index t is captured by value because the loop goes on changing it.
    std::vector<std::optional<KeyDetector::Result>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            // Alternate frame sizes so that different plans are made at the same time.
            results[t] = t % 2 == 0 ? KeyDetector::detect({music, music}, 48000)
                                    : KeyDetector::detect({music}, 96000);
        });
    for (std::thread& thread : threads)
        thread.join();
    // Computed after the join, so that within this test the threads are the first to ask for 96
    // kHz.
    const std::optional<KeyDetector::Result> high = KeyDetector::detect({music}, 96000);
    for (std::size_t t = 0; t < results.size(); ++t)
        EXPECT_EQ(results[t], t % 2 == 0 ? expected : high) << t;
}

} // namespace
} // namespace listener
