// Labels at the edges of their rules: seconds that round up to 60 within a minute, and positions
// a hair before a beat, where the bar's tolerance (in bars) and the beat's (in beats) differ.

#include "analysis/BeatMath.h"

#include <gtest/gtest.h>

namespace listener {
namespace {

TEST(LabelEdges, DurationMinutesAreTruncatedBeforeTheSecondsAreRounded)
{
    struct Case {
        double seconds;
        const char* label;
    };
    const Case cases[] = {
        {119.6, "1 min 60 s"},
        {119.4, "1 min 59 s"},
        {179.7, "2 min 60 s"},
        {59.96, "60.0 s"}, // still below a minute
        {60.4, "1 min 0 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatMath::durationLabel(c.seconds), c.label) << c.seconds;
}

TEST(LabelEdges, BarAndBeatAHairBeforeABeat)
{
    struct Case {
        double position;
        Meter meter;
        BeatMath::BarAndBeat expected;
    };
    const Case cases[] = {
        {2 - 5e-10, {4, 4}, {1, 3}}, // within 1e-9 beats: counts as the beat
        {2 - 2e-9, {4, 4}, {1, 2}},
        {1.5 - 2e-10, {6, 8}, {1, 4}}, // eighth-note beats: 4e-10 beats before
        {1.5 - 1e-9, {6, 8}, {1, 3}}, // 2e-9 beats before
        {2 - 1.5e-9, {3, 2}, {1, 2}}, // half-note beats: 7.5e-10 beats before
        {4 - 5e-10, {4, 4}, {2, 1}},
        // 7.5e-10 bars before the bar line counts as the next bar, but 3e-9 beats before its
        // first beat is not yet that beat: beat 0.
        {4 - 3e-9, {4, 4}, {2, 0}},
    };
    for (const Case& c : cases) {
        const BeatMath::BarAndBeat got = BeatMath::barAndBeat(c.position, c.meter);
        EXPECT_EQ(got, c.expected) << c.position << " in " << c.meter.numerator << "/" << c.meter.denominator
                                   << ": bar " << got.bar << " beat " << got.beat;
    }
}

} // namespace
} // namespace listener
