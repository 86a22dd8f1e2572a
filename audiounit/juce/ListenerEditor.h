#pragma once
// A placeholder window for the plug-in until the panel is built.

#include <juce_audio_processors/juce_audio_processors.h>

namespace listener {

class ListenerEditor final : public juce::AudioProcessorEditor {
public:
    explicit ListenerEditor(juce::AudioProcessor& processor); // main thread
    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerEditor)
};

} // namespace listener
