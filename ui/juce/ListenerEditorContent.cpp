/*
 * Connects the panel to the controller and its model for as long as the component lives. The
 * constructor fills the panel, subscribes to the model, loads the controller's view and then
 * starts watching for visibility. From there a published change runs through setContent and
 * fitContent, while the watcher and the timer both end in showingMayHaveChanged, which tells the
 * controller when the state flips. The destructor silences these sources before the members go.
 */
#include "ui/juce/ListenerEditorContent.h"

#include "ui/PanelContent.h"

#include <cmath>

namespace listener {

class ListenerEditorContent::ShowingWatcher final : public juce::ComponentMovementWatcher {
public:
    explicit ShowingWatcher(ListenerEditorContent& owner)
        : juce::ComponentMovementWatcher(&owner)
        , owner_(owner)
    {
    }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    // Moving or resizing does not change whether the component shows, so these callbacks are
    // dropped.
    void componentMovedOrResized(bool, bool) override { }
    void componentPeerChanged() override { owner_.showingMayHaveChanged(); }
    void componentVisibilityChanged() override { owner_.showingMayHaveChanged(); }

private:
    ListenerEditorContent& owner_;
};

ListenerEditorContent::ListenerEditorContent(
    ListenerViewController& controller, std::optional<Appearance> appearance, std::unique_ptr<FileDrag> drag)
    : controller_(controller)
    , panel_(std::move(appearance), std::move(drag))
    , tooltips_(this, 700)
{
    auto& model = controller_.model();
    panel_.onNote = [&model](std::string note) { model.setNote(std::move(note)); };
    panel_.onOpenOutcome = [&model](OpenOutcome outcome) { model.setOpenOutcome(outcome); };
    panel_.setContent(model.content());
    subscription_ = model.subscribe([this] {
        panel_.setContent(controller_.model().content());
        fitContent();
    });
    addAndMakeVisible(panel_);

    controller_.loadView(*this);
    const auto preferred = controller_.preferredContentSize();
    setSize(static_cast<int>(preferred.width), static_cast<int>(std::ceil(preferred.height)));
    // Made after loadView, so that no appearance call can reach the controller before its view is
    // loaded.
    watcher_ = std::make_unique<ShowingWatcher>(*this);
    // Minimising the window changes whether it is showing without telling any component.
    startTimer(static_cast<int>(ListenerViewModel::refreshInterval.count()));
}

ListenerEditorContent::~ListenerEditorContent()
{
    // Stopped before the final hide, so that neither the timer nor the watcher reports a change
    // while the controller is being told.
    stopTimer();
    watcher_.reset();
    if (appeared_)
        controller_.viewWillDisappear();
    controller_.model().unsubscribe(subscription_);
}

void ListenerEditorContent::setFrameSize(ViewSize size)
{
    setSize(static_cast<int>(size.width), static_cast<int>(std::ceil(size.height)));
}

ViewSize ListenerEditorContent::fittingSize() const
{
    const int width = getWidth();
    if (width <= 0)
        return {};
    // layoutAtWidth also places the panel's children, which is why panel_ is mutable for this
    // const query.
    return {static_cast<double>(width), static_cast<double>(panel_.layoutAtWidth(width))};
}

void ListenerEditorContent::fitContent()
{
    const auto width = static_cast<int>(PanelMetrics::width);
    const auto size
        = preferredContentSize({PanelMetrics::width, static_cast<double>(panel_.layoutAtWidth(width))});
    setSize(static_cast<int>(size.width), static_cast<int>(std::ceil(size.height)));
    // Laid out at the width asked for, even when the size did not change.
    panel_.setBounds(getLocalBounds());
}

void ListenerEditorContent::timerCallback()
{
    showingMayHaveChanged();
}

void ListenerEditorContent::resized()
{
    panel_.setBounds(getLocalBounds());
}

void ListenerEditorContent::showingMayHaveChanged()
{
    auto* peer = getPeer();
#if LISTENER_WITH_X11
    const bool showing = isShowing() && peer != nullptr && windowState_.viewable(peer->getNativeHandle());
#else
    // Without X11 what JUCE tells (isShowing: visible, on a window that is not minimised) is all.
    const bool showing = isShowing() && peer != nullptr;
#endif
    // The timer calls this at every refresh interval; without a change nothing reaches the
    // controller.
    if (showing == appeared_)
        return;
    // Stored before the call out, so that a nested call compares against the new state.
    appeared_ = showing;
    if (showing)
        controller_.viewDidAppear();
    else
        controller_.viewWillDisappear();
}

std::unique_ptr<ListenerEditorContent> makeListenerPanel(ListenerViewController& controller)
{
    return std::make_unique<ListenerEditorContent>(controller);
}

} // namespace listener
