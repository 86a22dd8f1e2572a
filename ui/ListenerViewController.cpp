/*
 * Connects the audio unit, which may be made on any thread, with the view model, which is used on
 * the main thread. createAudioUnit stores the unit and posts an attach, and loadView attaches a
 * unit that already exists, so the order of the two does not matter. Host and drop target names
 * reach the model through the same queue.
 */
#include "ui/ListenerViewController.h"

#include <algorithm>
#include <cmath>

namespace listener {

ViewSize preferredContentSize(ViewSize fittingSize)
{
    // Written as !(width > 0) so that NaN is caught as well as zero and negative widths.
    if (!(fittingSize.width > 0) || !std::isfinite(fittingSize.width) || !std::isfinite(fittingSize.height))
        return ListenerViewController::initialFrameSize;
    // The fitting width is not used: 500 x 200 gives 460 x 360.
    return {ListenerViewController::initialFrameSize.width, std::max(fittingSize.height, 360.0)};
}

ListenerViewController::ListenerViewController(
    std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<TimerFactory> timers, UnitFactory makeUnit)
    : mainQueue_(std::move(mainQueue))
    , makeUnit_(std::move(makeUnit))
    , model_(std::make_shared<ListenerViewModel>(std::move(timers)))
{
}

ListenerViewController::~ListenerViewController() = default;

std::shared_ptr<ListenerAudioUnit> ListenerViewController::createAudioUnit(ListenerAudioUnit::Options options)
{
    std::shared_ptr<ListenerAudioUnit> unit;
    // An exception from the factory becomes a null result, and unit_ keeps its earlier value.
    try {
        unit = makeUnit_ ? makeUnit_(std::move(options)) : ListenerAudioUnit::create(std::move(options));
    } catch (...) {
        unit = nullptr;
    }
    if (!unit)
        return nullptr;
    {
        // The lock covers the assignment alone and is released before the job is posted.
        const std::lock_guard lock(unitMutex_);
        unit_ = unit;
    }
    // A weak pointer keeps a waiting job from prolonging the unit's life.
    postToModel([attached = std::weak_ptr<ListenerAudioUnit>(unit)](ListenerViewModel& m) {
        if (const auto u = attached.lock())
            m.attach(u);
    });
    return unit;
}

std::shared_ptr<ListenerAudioUnit> ListenerViewController::unit() const
{
    const std::lock_guard lock(unitMutex_);
    return unit_;
}

void ListenerViewController::setHostName(std::optional<std::string> hostName)
{
    postToModel([hostName = std::move(hostName)](ListenerViewModel& m) { m.setHostName(hostName); });
}

void ListenerViewController::setDropTargetName(std::optional<std::string> name)
{
    postToModel([name = std::move(name)](ListenerViewModel& m) { m.setDropTargetName(name); });
}

void ListenerViewController::postToModel(std::function<void(ListenerViewModel&)> job)
{
    if (!mainQueue_)
        return;
    // The job captures the model weakly and not this, so it may run after the controller is
    // destroyed.
    mainQueue_->post([model = std::weak_ptr<ListenerViewModel>(model_), job = std::move(job)] {
        if (const auto m = model.lock())
            job(*m);
    });
}

void ListenerViewController::loadView(PanelView& view)
{
    // The frame comes first because the fitting size depends on the view's current width.
    view.setFrameSize(initialFrameSize);
    preferredSize_ = listener::preferredContentSize(view.fittingSize());
    if (const auto u = unit())
        model_->attach(u);
}

void ListenerViewController::viewDidAppear()
{
    model_->start();
}

void ListenerViewController::viewWillDisappear()
{
    model_->stop();
}

} // namespace listener
