/*
 * Turns an Appearance into the colours and fonts the panel draws with. The background, text and
 * divider colours all branch on isDark, so they switch together, and resolve hands secondaryText
 * to a ColourRole before converting the result for JUCE. The fonts share one typeface sized in
 * points, and fontProblem tells a caller when it is missing.
 */
#include "ui/juce/PanelStyle.h"

namespace listener::PanelStyle {

namespace {

// The pair 0 and 1 is only a probe: getting 1 back means the second, dark half was chosen.
bool isDark(const Appearance& appearance)
{
    // The same best-match rule as the brand colours.
    return Brand::dynamic(0, 1).resolve(appearance) == Colour::fromRGB(1);
}

juce::Font font(float points, int style)
{
    // withPointHeight replaces the height given to the constructor, which JUCE counts in its own
    // units rather than in points.
    return juce::Font(typefaceName, points, style).withPointHeight(points);
}

} // namespace

std::optional<std::string> fontProblem()
{
    if (juce::Font::findAllTypefaceNames().contains(typefaceName))
        return std::nullopt;
    return std::string("the typeface \"") + typefaceName
        + "\" is not installed (JUCE reads the fontconfig folders, or JUCE_FONT_PATH)";
}

Appearance desktopAppearance()
{
    return juce::Desktop::getInstance().isDarkModeActive() ? Appearance::dark() : Appearance::light();
}

juce::Colour toJuce(Colour colour)
{
    return juce::Colour(static_cast<juce::uint32>(colour.argb()));
}

juce::Colour windowBackground(const Appearance& appearance)
{
    return juce::Colour(isDark(appearance) ? 0xFF2B2B2D : 0xFFF2F2F4);
}

juce::Colour primaryText(const Appearance& appearance)
{
    return juce::Colour(isDark(appearance) ? 0xF0FFFFFF : 0xE6000000);
}

Colour secondaryText(const Appearance& appearance)
{
    return isDark(appearance) ? Colour {1, 1, 1, 0.55} : Colour {0, 0, 0, 0.5};
}

juce::Colour divider(const Appearance& appearance)
{
    return juce::Colour(isDark(appearance) ? 0x26FFFFFF : 0x1F000000);
}

juce::Colour resolve(const ColourRole& role, const Appearance& appearance)
{
    return toJuce(role.resolve(appearance, secondaryText(appearance)));
}

juce::Font headline()
{
    return font(13.0f, juce::Font::bold);
}

juce::Font subheadline()
{
    return font(11.0f, juce::Font::plain);
}

juce::Font body()
{
    return font(13.0f, juce::Font::plain);
}

juce::Font callout()
{
    return font(12.0f, juce::Font::plain);
}

} // namespace listener::PanelStyle
