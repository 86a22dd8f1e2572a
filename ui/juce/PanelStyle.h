#pragma once

#include "ui/Brand.h"
#include "ui/ColourRole.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>

namespace listener {

// Colours and fonts of the JUCE panel for one appearance. Main thread.
namespace PanelStyle {

// The one typeface the panel draws with; it comes from the fontconfig folders.
inline constexpr const char* typefaceName = "DejaVu Sans";

// Why the panel cannot draw text: the typeface is not installed. Nothing when it is. Main thread.
std::optional<std::string> fontProblem();

// The desktop's appearance where JUCE can tell it (a dark theme name), else light. Main thread.
Appearance desktopAppearance();

juce::Colour toJuce(Colour colour);
juce::Colour windowBackground(const Appearance& appearance);
juce::Colour primaryText(const Appearance& appearance);
// The platform's secondary text colour in this appearance.
Colour secondaryText(const Appearance& appearance);
juce::Colour divider(const Appearance& appearance);
juce::Colour resolve(const ColourRole& role, const Appearance& appearance);

// The text styles, in points.
juce::Font headline();
juce::Font subheadline();
juce::Font body();
juce::Font callout();

} // namespace PanelStyle
} // namespace listener
