#pragma once

#include "ui/ListenerViewController.h"
#include "ui/juce/ListenerPanel.h"

#if LISTENER_WITH_X11
#include "ui/x11/X11WindowState.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace listener {

// The plug-in window's content: the controller's view. Making it is the controller's loadView (it
// sizes itself to the preferred content size); becoming visible and hidden (its own visibility, a
// parent's, its window's, or the window, or the host's window it sits in, being minimised; the last
// two are noticed at the refresh interval, the host's window's only where the X11 code is built)
// are viewDidAppear and viewWillDisappear, and destroying a visible one hides it first. It shows
// the model's content and gives the drag tile's notes to the model; whenever the model publishes it
// resizes itself to the preferred size of what it now shows (460 wide, at least 360 high), so that
// a note or a long wrapping line stays inside the window. Main thread.
class ListenerEditorContent final : public juce::Component, public PanelView, private juce::Timer {
public:
    explicit ListenerEditorContent(ListenerViewController& controller,
        std::optional<Appearance> appearance = std::nullopt, std::unique_ptr<FileDrag> drag = nullptr);
    ~ListenerEditorContent() override;

    void setFrameSize(ViewSize size) override;
    ViewSize fittingSize() const override;

    ListenerPanel& panel() { return panel_; }
    // True between viewDidAppear and viewWillDisappear.
    bool appeared() const { return appeared_; }

    void resized() override;

private:
    class ShowingWatcher;
    void showingMayHaveChanged();
    void fitContent();
    void timerCallback() override;

    ListenerViewController& controller_;
    mutable ListenerPanel panel_;
    juce::TooltipWindow tooltips_;
    ListenerViewModel::ObserverId subscription_ = 0;
#if LISTENER_WITH_X11
    // Whether the window can be seen where JUCE is not told (the host's window minimised).
    X11WindowState windowState_;
#endif
    std::unique_ptr<ShowingWatcher> watcher_;
    bool appeared_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ListenerEditorContent)
};

// What the plug-in's editor hosts: the panel over `controller`, already loaded. Main thread.
std::unique_ptr<ListenerEditorContent> makeListenerPanel(ListenerViewController& controller);

} // namespace listener
