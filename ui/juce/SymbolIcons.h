#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string_view>

namespace listener {

// Our own vector drawings of the system symbols the panel names ("ear.and.waveform",
// "checkmark.circle.fill", "circle.dotted", "speaker.wave.2.fill", "speaker.slash",
// "hand.point.up.left", "hand.draw"). Main thread (they draw with a juce::Graphics).
namespace SymbolIcons {

bool known(std::string_view symbol);

// Draws `symbol` fitted into the square centred in `area`, in `colour`; `knockout` is the colour of
// cut-outs such as the check mark inside a filled circle. An unknown name draws nothing.
void draw(juce::Graphics& g, std::string_view symbol, juce::Rectangle<float> area, juce::Colour colour,
    juce::Colour knockout);

} // namespace SymbolIcons
} // namespace listener
