/*
 * Checks how an appearance name picks between the light and dark values of a colour, and how the
 * result breaks down into components. The later cases go one layer up, to roles, which resolve
 * against an appearance plus a base colour supplied by the caller. The tests share no state, so
 * they can run in any order.
 */
#include "ui/Brand.h"
#include "ui/ColourRole.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace listener {
namespace {

TEST(Brand, AccentAndOkFollowTheAppearance)
{
    struct Case {
        // Binds straight to what the accessor returns; were that a temporary, brace initialisation
        // of the array would keep it alive as long as the array.
        const DynamicColour& colour;
        Appearance appearance;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {Brand::accent(), Appearance::light(), 0x2B55D9},
        {Brand::accent(), Appearance::dark(), 0x8FA8FF},
        {Brand::ok(), Appearance::light(), 0x1B7A4B},
        {Brand::ok(), Appearance::dark(), 0x52C98F},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.colour.resolve(c.appearance), Colour::fromRGB(c.expected)) << c.appearance.name;
}

TEST(Brand, VariantsOfDarkResolveDarkAndEverythingElseLight)
{
    // Light value first, dark second.
    const DynamicColour colour = Brand::dynamic(0x111111, 0xEEEEEE);
    struct Case {
        const char* name;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"dark", 0xEEEEEE},
        {"dark high contrast", 0xEEEEEE},
        {"dark vibrant", 0xEEEEEE},
        {"light", 0x111111},
        {"light high contrast", 0x111111},
        {"darker", 0x111111}, // not a variant: the base name must be a whole word
        {"Dark", 0x111111},
        {"", 0x111111},
        {"sepia", 0x111111},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colour.resolve(Appearance {c.name}), Colour::fromRGB(c.expected)) << '"' << c.name << '"';
}

TEST(Brand, BestMatchPrefersTheExactNameThenTheLongestBase)
{
    constexpr std::array<std::string_view, 3> names {"dark", "dark high", "light"};
    // Both "dark" and "dark high" are whole-word beginnings of this name, so the longer one must
    // win although "dark" is listed first.
    EXPECT_EQ(Appearance {"dark high contrast"}.bestMatch(names), "dark high");
    EXPECT_EQ(Appearance {"dark"}.bestMatch(names), "dark");
    // No match is reported as nothing; falling back to light is left to the colour's own resolve.
    EXPECT_EQ(Appearance {"sepia"}.bestMatch(names), std::nullopt);
}

TEST(Brand, ComponentsAreBytesOver255AndTheTopByteIsIgnored)
{
    const Colour c = Colour::fromRGB(0x2B55D9);
    EXPECT_DOUBLE_EQ(c.red, 0x2B / 255.0);
    EXPECT_DOUBLE_EQ(c.green, 0x55 / 255.0);
    EXPECT_DOUBLE_EQ(c.blue, 0xD9 / 255.0);
    EXPECT_EQ(c.alpha, 1.0);
    EXPECT_EQ(c.argb(), 0xFF2B55D9u);

    // The top bytes differ (0x7F and 0xFF) yet both colours must come out opaque, so a value
    // written as ARGB cannot bring in transparency.
    const DynamicColour withTopByte = Brand::dynamic(0x7F2B55D9, 0xFF8FA8FF);
    EXPECT_EQ(withTopByte.resolve(Appearance::light()), Colour::fromRGB(0x2B55D9));
    EXPECT_EQ(withTopByte.resolve(Appearance::dark()), Colour::fromRGB(0x8FA8FF));
    EXPECT_EQ(withTopByte.resolve(Appearance::light()).alpha, 1.0);
}

TEST(Brand, ColourRolesResolveWithTheirOpacity)
{
    const Colour grey = Colour::fromRGB(0x808080);
    EXPECT_EQ(ColourRole::accent().resolve(Appearance::dark(), grey), Colour::fromRGB(0x8FA8FF));
    EXPECT_EQ(ColourRole::ok().resolve(Appearance::light(), grey), Colour::fromRGB(0x1B7A4B));
    // Only the secondary role takes its colour from the base; accent and ok above ignore the grey.
    EXPECT_EQ(ColourRole::secondary(0.4).resolve(Appearance::light(), grey), grey.withOpacity(0.4));
    EXPECT_EQ(ColourRole::fixed(Brand::dynamic(0xFBE4E1, 0x3A1F1E))
                  .resolve(Appearance {"dark high contrast"}, grey),
        Colour::fromRGB(0x3A1F1E));
    EXPECT_EQ(grey.withOpacity(0.08).argb() >> 24, 20u); // 0.08 x 255 = 20.4
}

} // namespace
} // namespace listener
