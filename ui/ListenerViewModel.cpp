/*
 * Copies the engine's report to the main thread and tells observers when the copy or another panel
 * input changes. Each timer tick runs refresh, which compares the fresh report with the held one;
 * refresh and the setters all notify through publish. Nothing is read until attach has supplied a
 * unit that has an engine.
 */
#include "ui/ListenerViewModel.h"

#include "audiounit/ListenerAudioUnit.h"
#include "engine/ListenerEngine.h"

#include <algorithm>

namespace listener {

ListenerViewModel::ListenerViewModel(std::shared_ptr<TimerFactory> timers)
    : timers_(std::move(timers))
    , self_(std::make_shared<ListenerViewModel*>(this))
{
}

ListenerViewModel::~ListenerViewModel() = default;

void ListenerViewModel::setNote(std::string note)
{
    note_ = std::move(note);
    publish();
}

void ListenerViewModel::setHostName(std::optional<std::string> hostName)
{
    if (hostName == context_.hostName)
        return;
    context_.hostName = std::move(hostName);
    publish();
}

void ListenerViewModel::setDropTargetName(std::optional<std::string> name)
{
    if (name == context_.dropTargetName)
        return;
    context_.dropTargetName = std::move(name);
    publish();
}

void ListenerViewModel::setOpenOutcome(OpenOutcome outcome)
{
    if (context_.lastOpen == outcome)
        return;
    context_.lastOpen = outcome;
    publish();
}

void ListenerViewModel::attach(const std::shared_ptr<ListenerAudioUnit>& unit)
{
    unit_ = unit;
    refresh();
}

void ListenerViewModel::start()
{
    // Dropped before the factory check, so a start without a factory leaves no timer running.
    timer_.reset();
    if (!timers_)
        return;
    std::weak_ptr<ListenerViewModel*> self = self_;
    timer_ = timers_->startRepeating(refreshInterval, [self] {
        if (const auto model = self.lock())
            (*model)->refresh();
    });
}

void ListenerViewModel::stop()
{
    timer_.reset();
}

void ListenerViewModel::refresh()
{
    // The locked pointer keeps the unit alive while its report is read.
    const std::shared_ptr<ListenerAudioUnit> unit = unit_.lock();
    if (!unit || !unit->engine())
        return;
    // Counts reads that bring an equal report too, since it runs before the comparison.
    ++engineReads_;
    ListenerReport latest = unit->engine()->currentReport();
    if (latest == report_)
        return;
    report_ = std::move(latest);
    publish();
}

ListenerViewModel::ObserverId ListenerViewModel::subscribe(Observer observer)
{
    // Ids count up from 1 and are not reused, so a stale id removes nothing in unsubscribe.
    const ObserverId id = nextObserverId_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void ListenerViewModel::unsubscribe(ObserverId id)
{
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ListenerViewModel::publish()
{
    // A copy: an observer may subscribe or unsubscribe while it is being told. One that is
    // unsubscribed by an earlier observer is not called.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
        // Asks the live list, not the copy. An observer added during this loop is missing from the
        // copy and first hears from a later publish.
        const bool subscribed = std::any_of(
            observers_.begin(), observers_.end(), [id = id](const auto& entry) { return entry.first == id; });
        if (subscribed && observer)
            observer();
    }
}

} // namespace listener
