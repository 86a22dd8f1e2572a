/*
 * Checks Meter's bar and beat lengths, counted in quarter notes, and the conversion of a host's
 * raw time signature into a Meter. Both tests run a table of cases in which ordinary signatures
 * sit beside zero, negative and non-finite input, so the fallbacks are pinned as firmly as the
 * normal results.
 */
#include "analysis/Meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace listener {
namespace {

TEST(Meter, BarAndBeatLengthsInQuarterNotes)
{
    struct Case {
        std::int64_t numerator, denominator;
        double bar, beat;
    };
    // A beat is 4 / denominator and a bar is numerator beats: 6/8 gives 0.5 and 6 * 0.5 = 3. With
    // denominator 0 the bar is expected to be 4, not 4 * 4 = 16.
    const Case cases[] = {
        {4, 4, 4.0, 1.0},
        {6, 8, 3.0, 0.5},
        {3, 2, 6.0, 2.0},
        {7, 8, 3.5, 0.5},
        {0, 4, 4.0, 1.0}, // no beats per bar: a bar of four quarters
        {-3, 4, 4.0, 1.0}, //
        {4, 0, 4.0, 4.0}, // no note value: beats of four quarters
        {4, -8, 4.0, 4.0},
    };
    for (const Case& c : cases) {
        const Meter meter {c.numerator, c.denominator};
        EXPECT_DOUBLE_EQ(meter.barLength(), c.bar) << c.numerator << "/" << c.denominator;
        EXPECT_DOUBLE_EQ(meter.beatLength(), c.beat) << c.numerator << "/" << c.denominator;
    }
}

TEST(Meter, FromHostRoundsTheNumeratorAndFallsBackOnBadValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double numerator;
        std::int64_t denominator;
        Meter expected;
    };
    // Halves round up here (2.5 gives 3, 3.49 gives 3), and a numerator that rounds below 1, is
    // not finite or is as large as 1e300 becomes 1. Denominators 0 and -1 become 4.
    const Case cases[] = {
        {6.0, 8, {6, 8}},
        {0.0, 0, {1, 4}},
        {2.5, -1, {3, 4}},
        {0.4, 4, {1, 4}},
        {3.49, 4, {3, 4}},
        {-2.5, 4, {1, 4}},
        {nan, 4, {1, 4}},
        {inf, 4, {1, 4}},
        {-inf, 4, {1, 4}},
        {1e300, 16, {1, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Meter::fromHost(c.numerator, c.denominator), c.expected)
            << c.numerator << ", " << c.denominator;
}

} // namespace
} // namespace listener
