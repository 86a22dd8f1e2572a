/*
 * Pins how a MusicalKey is named and compared. Names depend on the tonic's pitch class and the
 * mode, whereas equality looks at the stored tonic, so two keys can share a name and still differ.
 */
#include "analysis/MusicalKey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace listener {
namespace {

TEST(MusicalKey, EveryPitchClassAndModeHasItsOwnName)
{
    const char* expected[12]
        = {"C", "C sharp", "D", "E flat", "E", "F", "F sharp", "G", "A flat", "A", "B flat", "B"};
    std::set<std::string> names;
    for (std::int64_t tonic = 0; tonic < 12; ++tonic) {
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((MusicalKey {tonic, false}.name()), std::string(expected[tonic]) + " major");
        EXPECT_EQ((MusicalKey {tonic, true}.name()), std::string(expected[tonic]) + " minor");
        names.insert(MusicalKey {tonic, false}.name());
        names.insert(MusicalKey {tonic, true}.name());
    }
    // A set drops duplicates, so 24 entries prove that no two of the 12 * 2 keys share a name.
    EXPECT_EQ(names.size(), 24u);
}

TEST(MusicalKey, TonicOutsideOneOctaveIsNamedByItsPitchClass)
{
    struct Case {
        std::int64_t tonic;
        bool minor;
        const char* name;
    };
    // C++'s % keeps the sign of the dividend, so negative tonics need a further 12: -3 becomes 9
    // (A), and the smallest integer leaves -8, which becomes 4 (E).
    const Case cases[] = {
        {-3, true, "A minor"}, {14, false, "D major"}, {12, false, "C major"}, {-1, true, "B minor"},
        {-12, false, "C major"},
        {std::numeric_limits<std::int64_t>::min(), false, "E major"}, // -2^63 = -768614336404564651 * 12 - 8
        {std::numeric_limits<std::int64_t>::max(), true, "G minor"}, // 2^63 - 1 = 12k + 7
    };
    for (const Case& c : cases)
        EXPECT_EQ((MusicalKey {c.tonic, c.minor}.name()), c.name) << c.tonic;
}

TEST(MusicalKey, EqualityComparesTonicAndModeUnwrapped)
{
    EXPECT_EQ((MusicalKey {7, false}), (MusicalKey {7, false}));
    EXPECT_NE((MusicalKey {7, false}), (MusicalKey {7, true}));
    // 14 and 2 are both D, yet the keys are unequal.
    EXPECT_NE((MusicalKey {14, false}), (MusicalKey {2, false}));
    EXPECT_EQ((MusicalKey {14, false}.name()), (MusicalKey {2, false}.name()));
}

} // namespace
} // namespace listener
