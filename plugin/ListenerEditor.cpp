#include "plugin/ListenerEditor.h"

namespace listener {

ListenerEditor::ListenerEditor(juce::AudioProcessor& processor, ListenerViewController& controller)
    : juce::AudioProcessorEditor(processor)
    , content(makeListenerPanel(controller))
{
    addAndMakeVisible(*content);
    setSize(content->getWidth(), content->getHeight());
}

ListenerEditor::~ListenerEditor()
{
    // The content reports its disappearance to the controller while it is still a child.
    content.reset();
}

void ListenerEditor::resized()
{
    content->setBounds(getLocalBounds());
}

void ListenerEditor::childBoundsChanged(juce::Component* child)
{
    // The content grows and shrinks with what it shows (a note below the tile, a wrapping line).
    if (content != nullptr && child == content.get())
        setSize(content->getWidth(), content->getHeight());
}

} // namespace listener
