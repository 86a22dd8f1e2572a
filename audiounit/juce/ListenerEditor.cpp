/*
 * Draws the plug-in's window, a fixed title centred in black on white.
 */
#include "audiounit/juce/ListenerEditor.h"

namespace listener {

ListenerEditor::ListenerEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    // JUCE expects an editor to have its size before the constructor returns.
    setSize(420, 260);
}

void ListenerEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colours::black);
    g.setFont(18.0f);
    g.drawText("Brindlewax Listener", getLocalBounds(), juce::Justification::centred);
}

} // namespace listener
