/*
 * Checks the bar, beat, time and label arithmetic of BeatMath, mostly by running tables of inputs
 * against exact expected results. The tempo and duration tables are shared: they run once in the
 * default locale and again in one with a decimal comma, where the same texts must come out. The
 * last test feeds extreme numbers and meters, and mainly asks that the calls return and give some
 * text.
 */
#include "analysis/BeatMath.h"
#include "tests/support/Requirement.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>

namespace listener {
namespace {

// Positions count quarter notes whatever the meter, so a bar lasts numerator * 4 / denominator: 4
// in 4/4, 3 in 3/4 and in 6/8, 3.5 in 7/8 and 6 in 3/2.
const Meter fourFour {4, 4};
const Meter threeFour {3, 4};
const Meter sixEight {6, 8};
const Meter sevenEight {7, 8};
const Meter threeTwo {3, 2};

TEST(BeatMath, BarNumbersWithTheToleranceBeforeABarLine)
{
    struct Case {
        double beat;
        Meter meter;
        std::int64_t bar;
    };
    // Bar 0 comes before bar 1, so positions must be floored: -1.0 and -4.0 lie in bar 0 and -4.1
    // in bar -1, whereas cutting towards zero would put -1.0 in bar 1.
    const Case cases[] = {
        {0.0, fourFour, 1}, {3.9, fourFour, 1}, {4.0, fourFour, 2},
        {3.9999999995, fourFour, 2}, // within 1e-9 bars of the line
        {3.99999999, fourFour, 1}, // 2.5e-9 bars before it
        {-1.0, fourFour, 0}, {-4.0, fourFour, 0}, {-4.1, fourFour, -1}, {3.0, sixEight, 2},
        {5.9, threeTwo, 1}, {6.0, threeTwo, 2},
        {1.0, Meter {1, 4}, 2}, // the meter of a report without musical context
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatMath::bar(c.beat, c.meter), c.bar)
            << c.beat << " in " << c.meter.numerator << "/" << c.meter.denominator;
}

TEST(BeatMath, BarAndBeatCountFromOne)
{
    struct Case {
        double position;
        Meter meter;
        BeatMath::BarAndBeat expected;
    };
    // Beats within a bar count in the meter's own note value. In 7/8, position 16 is in the fifth
    // bar, which starts at 14; the 2 quarters left over are 4 eighths, so it is beat 5.
    const Case cases[] = {
        {0.0, fourFour, {1, 1}},
        {2.0, fourFour, {1, 3}},
        {3.999, fourFour, {1, 4}},
        {4.0, fourFour, {2, 1}},
        {1.5, sixEight, {1, 4}},
        {16.0, sevenEight, {5, 5}},
        {7.5, sixEight, {3, 4}},
        {2.0, threeTwo, {1, 2}},
        {-1.0, fourFour, {0, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatMath::barAndBeat(c.position, c.meter), c.expected) << c.position;
}

TEST(BeatMath, RangeLabelsInBarsOrBarsAndBeats)
{
    struct Case {
        Meter meter;
        double start, end;
        const char* label;
    };
    // The end is named by the bar that starts there, so four bars from 0 read "bars 1 to 5". The
    // tolerance is wider than that of BeatMath::bar: 3.999998 is 5e-7 bars early, which bar()
    // would still count as bar 1, yet the label says 2.
    const Case cases[] = {
        {fourFour, 0, 16, "bars 1 to 5"},
        {threeFour, 0, 6, "bars 1 to 3"},
        {sixEight, 0, 12, "bars 1 to 5"},
        {fourFour, 2, 10, "bar 1 beat 3 to bar 3 beat 3"},
        {sixEight, 1.5, 7.5, "bar 1 beat 4 to bar 3 beat 4"},
        {sevenEight, 0, 16, "bar 1 beat 1 to bar 5 beat 5"},
        {fourFour, 0, 10, "bar 1 beat 1 to bar 3 beat 3"}, // one end off a bar line
        {fourFour, 4.000002, 16.000002, "bars 2 to 5"}, // within 1e-6 bars of the lines
        {fourFour, 3.999998, 15.999998, "bars 2 to 5"}, // ... also just before them
        {fourFour, 0, 15.9999999, "bars 1 to 5"}, // a host's rounded cycle end
        {fourFour, 4.00001, 16, "bar 2 beat 1 to bar 5 beat 1"}, // 2.5e-6 bars off
        {fourFour, 64, 128, "bars 17 to 33"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatMath::rangeLabel(c.start, c.end, c.meter), c.label) << c.start << " to " << c.end;
}

TEST(BeatMath, TimeReferencePlacesBeatZeroAtOneHour)
{
    struct Case {
        double beat, tempo, sampleRate;
        std::uint64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The result is (3600 + beat * 60 / tempo) * sampleRate: beat 8 at 120 BPM is 4 s, and 3604 *
    // 48000 = 172992000. A rate of 1 lets the expected value be read as seconds.
    const Case cases[] = {
        {0, 120, 48000, 172800000},
        {8, 120, 48000, 172992000},
        {16, 90, 44100, 159230400},
        {123.0, 0, 44100, 158760000}, // no tempo: the beat is ignored
        {-50.0, -120, 44100, 158760000},
        {7.0, nan, 44100, 158760000},
        {0.00001, 60, 1, 3600}, // 3600.00001 rounds down
        {30, 60, 1, 3630},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeatMath::timeReference(c.beat, c.tempo, c.sampleRate), c.expected)
            << c.beat << " @ " << c.tempo << " BPM, " << c.sampleRate << " Hz";
    // Halves round away from zero: (1 + 3600) * 0.5 = 1800.5.
    EXPECT_EQ(BeatMath::timeReference(1, 60, 0.5), 1801u);
}

struct LabelCase {
    double value;
    const char* text;
};

// Two decimals are rounded first and trailing zeros dropped after, so 119.996 becomes "120" and
// 99.1 stays "99.1".
const LabelCase tempoCases[] = {
    {120, "120"},
    {120.004, "120"},
    {119.996, "120"},
    {120.5, "120.5"},
    {120.25, "120.25"},
    {99.1, "99.1"},
    {87.333333, "87.33"},
    {120.006, "120.01"},
    {60.1, "60.1"},
    {0, "0"},
    {-72.5, "-72.5"},
    {1000.05, "1000.05"},
};

// From one minute on, whole seconds are rounded before the split: 125.7 becomes 126, hence 2 min 6
// s. Minutes do not roll over into hours.
const LabelCase durationCases[] = {
    {8, "8.0 s"},
    {0, "0.0 s"},
    {59.94, "59.9 s"},
    {60, "1 min 0 s"},
    {90.4, "1 min 30 s"},
    {125.7, "2 min 6 s"},
    {3600.2, "60 min 0 s"},
};

TEST(BeatMath, TempoLabelNeverEndsInTwoDecimalsWithAZero)
{
    for (const LabelCase& c : tempoCases)
        EXPECT_EQ(BeatMath::tempoLabel(c.value), c.text) << c.value;
}

TEST(BeatMath, DurationLabelInSecondsOrMinutesAndSeconds)
{
    for (const LabelCase& c : durationCases)
        EXPECT_EQ(BeatMath::durationLabel(c.value), c.text) << c.value;
}

// Labels must not take the decimal separator from the process locale.
class BeatMathInCommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string because a later setlocale call may overwrite the text the returned
        // pointer refers to.
        previousC_ = std::setlocale(LC_ALL, nullptr);
        // Locale names are spelled differently between systems, so the first one that both the C
        // and the C++ library accept is used.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name)) {
                try {
                    // Formatting may go through either library, so both are switched. The
                    // constructor throws for a name it does not know, before the global locale is
                    // touched.
                    previous_ = std::locale::global(std::locale(name));
                } catch (const std::runtime_error&) {
                    continue;
                }
                active_ = true;
                break;
            }
        }
        if (!active_) {
            // A name may have passed setlocale and then failed in std::locale, so the C locale is
            // put back here; TearDown does nothing while active_ is false.
            std::setlocale(LC_ALL, previousC_.c_str());
            LISTENER_SKIP_UNLESS_CI("a comma-decimal locale (generate de_DE.UTF-8 with locale-gen)");
        }
    }
    void TearDown() override
    {
        if (active_) {
            // Setting a named C++ locale also sets the C locale, so the saved C locale is restored
            // last.
            std::locale::global(previous_);
            std::setlocale(LC_ALL, previousC_.c_str());
        }
    }

private:
    std::string previousC_;
    std::locale previous_;
    bool active_ = false;
};

TEST_F(BeatMathInCommaLocale, LabelsKeepTheDecimalPoint)
{
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves that the comma is in force; otherwise the checks below would pass without testing
    // anything.
    ASSERT_STREQ(probe, "1,5") << "the locale did not take effect";
    for (const LabelCase& c : tempoCases)
        EXPECT_EQ(BeatMath::tempoLabel(c.value), c.text) << c.value;
    for (const LabelCase& c : durationCases)
        EXPECT_EQ(BeatMath::durationLabel(c.value), c.text) << c.value;
    // Bar numbers above a thousand would also reveal digit grouping taken from the locale, such as
    // "1.001".
    EXPECT_EQ(BeatMath::rangeLabel(4000, 8000, fourFour), "bars 1001 to 2001");
}

TEST(BeatMath, NonFiniteAndHugeInputStillReturns)
{
    // 9.3e18 lies just beyond the signed 64-bit range, where converting a double to an integer
    // without a check is undefined.
    const double values[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e300,
        -1e300,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        9.3e18,
        -9.3e18,
        -1e-300,
    };
    // Zero, negative and extreme terms would lead unguarded code to divide by zero or overflow
    // while working out the bar length.
    const Meter meters[] = {
        fourFour,
        {0, 0},
        {-5, -5},
        {std::numeric_limits<std::int64_t>::max(), 1},
        {1, std::numeric_limits<std::int64_t>::max()},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
    };
    for (const Meter& meter : meters) {
        for (double a : values) {
            (void)BeatMath::bar(a, meter);
            (void)BeatMath::barAndBeat(a, meter);
            // Only a non-empty text is asked for, in either position of the range; the wording for
            // such input is left open.
            EXPECT_FALSE(BeatMath::rangeLabel(a, 16, meter).empty());
            EXPECT_FALSE(BeatMath::rangeLabel(0, a, meter).empty());
            (void)BeatMath::timeReference(a, 120, 48000);
            (void)BeatMath::timeReference(0, a, 48000);
            (void)BeatMath::timeReference(0, 120, a);
            EXPECT_FALSE(BeatMath::tempoLabel(a).empty());
            EXPECT_FALSE(BeatMath::durationLabel(a).empty());
        }
    }
    // Results that do not fit saturate rather than wrap.
    EXPECT_EQ(BeatMath::timeReference(-1e9, 120, 48000), 0u);
    EXPECT_EQ(BeatMath::timeReference(1e30, 1, 48000), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(BeatMath::bar(1e300, fourFour), std::numeric_limits<std::int64_t>::max());
    // The largest double has 309 digits before the point, so this length shows that the label is
    // neither cut short nor written with an exponent or decimals.
    EXPECT_EQ(BeatMath::tempoLabel(std::numeric_limits<double>::max()).size(), 309u);
}

} // namespace
} // namespace listener
