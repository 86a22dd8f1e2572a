/*
 * Turns packed RGB numbers into floating-point colours and picks a light or dark value by the
 * appearance's name. A DynamicColour keeps both raw numbers, and resolve matches the name before
 * it builds a Colour from one of them. Opacity is multiplied in afterwards, and argb packs the
 * components into bytes last.
 */
#include "ui/Brand.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace listener {

Colour Colour::fromRGB(std::uint32_t rgb)
{
    const auto component = [rgb](int shift) { return static_cast<double>((rgb >> shift) & 0xFFu) / 255.0; };
    return {component(16), component(8), component(0), 1.0};
}

Colour Colour::withOpacity(double opacity) const
{
    Colour c = *this;
    c.alpha *= opacity;
    return c;
}

std::uint32_t Colour::argb() const
{
    const auto byte = [](double v) {
        // std::clamp would pass NaN through to lround, so a non-finite component becomes 0; even
        // positive infinity gives 0, not 1.
        const double clamped = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        return static_cast<std::uint32_t>(std::lround(clamped * 255.0));
    };
    return byte(alpha) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

std::optional<std::string_view> Appearance::bestMatch(std::span<const std::string_view> candidates) const
{
    std::optional<std::string_view> best;
    for (const std::string_view candidate : candidates) {
        if (candidate.empty())
            continue;
        if (name == candidate)
            return candidate;
        // The size test keeps the index inside the name, and the space demands a whole word: "dark
        // high contrast" is a variant of "dark", "darker" is not.
        const bool variant
            = name.size() > candidate.size() && name.starts_with(candidate) && name[candidate.size()] == ' ';
        if (variant && (!best || candidate.size() > best->size()))
            best = candidate;
    }
    return best;
}

Colour DynamicColour::resolve(const Appearance& appearance) const
{
    static constexpr std::array<std::string_view, 2> names {"light", "dark"};
    const auto match = appearance.bestMatch(names);
    // An empty optional compares unequal to "dark", so no match falls to light.
    return Colour::fromRGB(match == names[1] ? dark : light);
}

namespace Brand {

DynamicColour dynamic(std::uint32_t light, std::uint32_t dark)
{
    return {light, dark};
}

const DynamicColour& accent()
{
    static const DynamicColour colour = dynamic(0x2B55D9, 0x8FA8FF);
    return colour;
}

const DynamicColour& ok()
{
    static const DynamicColour colour = dynamic(0x1B7A4B, 0x52C98F);
    return colour;
}

} // namespace Brand
} // namespace listener
