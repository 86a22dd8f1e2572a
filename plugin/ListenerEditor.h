#pragma once
// The plug-in's window: the Listener panel over the processor's view controller. Its creation is
// the controller's loadView; its becoming visible and hidden start and stop the model's refresh.
// Its size is its content's, which follows what the panel shows.

#include "ui/ListenerViewController.h"
#include "ui/juce/ListenerEditorContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace listener {

class ListenerEditor final : public juce::AudioProcessorEditor {
public:
    // Main thread. The controller belongs to the processor, which outlives its editor.
    ListenerEditor(juce::AudioProcessor& processor, ListenerViewController& controller);
    ~ListenerEditor() override;

    void resized() override;
    // Main thread. The window follows its content's size.
    void childBoundsChanged(juce::Component* child) override;

private:
    std::unique_ptr<ListenerEditorContent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerEditor)
};

} // namespace listener
