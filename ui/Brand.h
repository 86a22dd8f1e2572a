#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace listener {

// An sRGB colour with components in 0...1.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Opaque colour from 0xRRGGBB; bits 24-31 are ignored. Any thread.
    static Colour fromRGB(std::uint32_t rgb);

    // The same colour with its opacity multiplied by `opacity`. Any thread.
    Colour withOpacity(double opacity) const;

    // 0xAARRGGBB with each component rounded to the nearest byte (what juce::Colour takes).
    std::uint32_t argb() const;

    bool operator==(const Colour&) const = default;
};

// The look a colour is drawn in: a name such as "light", "dark" or a variant of one of them,
// written as the base name followed by words ("dark high contrast").
struct Appearance {
    std::string name;

    static Appearance light() { return {"light"}; }
    static Appearance dark() { return {"dark"}; }

    // The candidate this appearance matches best: the candidate equal to the name, else the
    // longest candidate of which the name is a variant ("dark" for "dark high contrast"); nothing
    // when none fits. Any thread.
    std::optional<std::string_view> bestMatch(std::span<const std::string_view> candidates) const;

    bool operator==(const Appearance&) const = default;
};

// A colour with one value for light and one for dark appearances, chosen when it is drawn.
struct DynamicColour {
    std::uint32_t light = 0; // 0xRRGGBB; the top byte is ignored
    std::uint32_t dark = 0;

    // The dark value when the appearance best matches "dark" out of "light" and "dark", else the
    // light value (also when it matches neither). Any thread.
    Colour resolve(const Appearance& appearance) const;

    bool operator==(const DynamicColour&) const = default;
};

// The window's brand colours.
namespace Brand {

// An appearance-dependent colour from two 0xRRGGBB numbers. Any thread.
DynamicColour dynamic(std::uint32_t light, std::uint32_t dark);

// The panel's tint, header icon, active audition line and ready drag icon. Made once on first
// use; any thread.
const DynamicColour& accent();

// The connection label while the companion app is connected. Made once on first use; any thread.
const DynamicColour& ok();

} // namespace Brand
} // namespace listener
