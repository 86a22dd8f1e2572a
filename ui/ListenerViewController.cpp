#include "ui/ListenerViewController.h"

#include <algorithm>
#include <cmath>

namespace listener {

ViewSize preferredContentSize(ViewSize fittingSize)
{
    if (!(fittingSize.width > 0) || !std::isfinite(fittingSize.width) || !std::isfinite(fittingSize.height))
        return ListenerViewController::initialFrameSize;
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
    try {
        unit = makeUnit_ ? makeUnit_(std::move(options)) : ListenerAudioUnit::create(std::move(options));
    } catch (...) {
        unit = nullptr;
    }
    if (!unit)
        return nullptr;
    {
        const std::lock_guard lock(unitMutex_);
        unit_ = unit;
    }
    if (mainQueue_) {
        std::weak_ptr<ListenerViewModel> model = model_;
        std::weak_ptr<ListenerAudioUnit> attached = unit;
        mainQueue_->post([model, attached] {
            const auto m = model.lock();
            const auto u = attached.lock();
            if (m && u)
                m->attach(u);
        });
    }
    return unit;
}

std::shared_ptr<ListenerAudioUnit> ListenerViewController::unit() const
{
    const std::lock_guard lock(unitMutex_);
    return unit_;
}

void ListenerViewController::setHostName(std::optional<std::string> hostName)
{
    if (!mainQueue_)
        return;
    std::weak_ptr<ListenerViewModel> model = model_;
    mainQueue_->post([model, hostName = std::move(hostName)]() mutable {
        if (const auto m = model.lock())
            m->setHostName(std::move(hostName));
    });
}

void ListenerViewController::setDropTargetName(std::optional<std::string> name)
{
    if (!mainQueue_)
        return;
    std::weak_ptr<ListenerViewModel> model = model_;
    mainQueue_->post([model, name = std::move(name)]() mutable {
        if (const auto m = model.lock())
            m->setDropTargetName(std::move(name));
    });
}

void ListenerViewController::loadView(PanelView& view)
{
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
