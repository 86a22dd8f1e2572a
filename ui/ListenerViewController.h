#pragma once

#include "audiounit/ListenerAudioUnit.h"
#include "ui/ListenerViewModel.h"
#include "ui/MainThread.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace listener {

struct ViewSize {
    double width = 0;
    double height = 0;
    bool operator==(const ViewSize&) const = default;
};

// The window's preferred size for the panel's fitting size: 460 wide and at least 360 high; a
// fitting size without width (or not finite) keeps the initial 460 x 380. Any thread.
ViewSize preferredContentSize(ViewSize fittingSize);

// The view that shows the panel, as the controller sees it. The JUCE editor implements it.
class PanelView {
public:
    virtual ~PanelView() = default;
    // Main thread. Lays the panel out in a frame of this size.
    virtual void setFrameSize(ViewSize size) = 0;
    // Main thread. The size the panel's content needs at its current width.
    virtual ViewSize fittingSize() const = 0;
};

// What the host talks to: the factory of the audio unit and the controller of its window. It owns
// the unit (strongly) and one view model, made with the controller and never replaced.
//
// In the plug-in: the processor's creation calls createAudioUnit, the editor's creation loadView,
// and the editor becoming visible and hidden viewDidAppear and viewWillDisappear.
class ListenerViewController {
public:
    static constexpr ViewSize initialFrameSize {460, 380};

    // Makes an audio unit, null on failure. Empty: ListenerAudioUnit::create, as in the plug-in.
    using UnitFactory = std::function<std::shared_ptr<ListenerAudioUnit>(ListenerAudioUnit::Options)>;

    // Any thread.
    ListenerViewController(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<TimerFactory> timers,
        UnitFactory makeUnit = {});
    ~ListenerViewController();
    ListenerViewController(const ListenerViewController&) = delete;
    ListenerViewController& operator=(const ListenerViewController&) = delete;

    // Any thread. Makes a unit; on success stores it and posts one job to the main queue that
    // attaches the model to it, then returns it. On failure returns null, keeps the unit it had
    // and posts nothing.
    std::shared_ptr<ListenerAudioUnit> createAudioUnit(ListenerAudioUnit::Options options = {});

    // Any thread. The unit made last, or null.
    std::shared_ptr<ListenerAudioUnit> unit() const;

    // Any thread. The host's name as the host gave it (absent: it gave none, and the window says
    // Logic); posts one job to the main queue that gives it to the model.
    void setHostName(std::optional<std::string> hostName);
    // Any thread. Where the drag tile's file goes when that is not the host (absent: the host);
    // posts one job to the main queue that gives it to the model.
    void setDropTargetName(std::optional<std::string> name);

    // Main thread. Lays the view out at 460 x 380, computes the preferred size from its fitting
    // size (the editor then sizes itself to preferredContentSize()) and attaches the model when
    // the unit already exists. The view is not kept.
    void loadView(PanelView& view);

    // Main thread. The size set by loadView (460 x 380 before it).
    ViewSize preferredContentSize() const { return preferredSize_; }

    // Main thread: start and stop the model's refresh timer.
    void viewDidAppear();
    void viewWillDisappear();

    // Main thread.
    ListenerViewModel& model() { return *model_; }
    const ListenerViewModel& model() const { return *model_; }

private:
    // Posts a job to the main queue that runs on the model, unless the model is gone by then;
    // posts nothing without a main queue.
    void postToModel(std::function<void(ListenerViewModel&)> job);

    std::shared_ptr<MainQueue> mainQueue_;
    UnitFactory makeUnit_;
    // Shared so that a posted attach that runs after the controller is gone does nothing.
    std::shared_ptr<ListenerViewModel> model_;
    ViewSize preferredSize_ = initialFrameSize;

    mutable std::mutex unitMutex_;
    std::shared_ptr<ListenerAudioUnit> unit_;
};

} // namespace listener
