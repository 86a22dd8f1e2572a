#pragma once

#include "ui/FileDrag.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace listener {

// The file drag through JUCE's own drag to other applications, where the X11 drag is not built.
// JUCE follows the pointer and the release itself, and its end does not say whether the target
// took the file: the drag ends with no answer. A drag that has not ended a few seconds after the
// release (a target that never finishes) ends so too. Main thread.
class JuceFileDrag final : public FileDrag, private juce::Timer {
public:
    JuceFileDrag();
    ~JuceFileDrag() override;
    JuceFileDrag(const JuceFileDrag&) = delete;
    JuceFileDrag& operator=(const JuceFileDrag&) = delete;

    // Starts JUCE's drag from the component the mouse is dragging, with the file's URI where the
    // platform drags URIs (X11) and its path elsewhere. False when no mouse is dragging a component
    // that has a window.
    bool begin(FileDragRequest request, Ended ended) override;
    bool active() const override { return ended_ != nullptr; }
    void pointerMoved(int x, int y) override;
    void released() override;
    void cancel() override;
    // JUCE's drag would take a window of ours under the pointer for its target.
    bool allowsDragImage() const override { return false; }

private:
    void finish();
    void timerCallback() override;

    Ended ended_;
    std::shared_ptr<bool> alive_;
};

} // namespace listener
