/*
 * Runs jobs and repeating callbacks on JUCE's message thread: post queues a job with the message
 * manager, and startRepeating returns a timer that fires until it is destroyed.
 */
#include "ui/juce/JuceMainThread.h"

#include <juce_events/juce_events.h>

namespace listener {

namespace {

class JuceRepeatingTimer final : public RepeatingTimer, private juce::Timer {
public:
    JuceRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire)
        : fire_(std::move(fire))
    {
        startTimer(static_cast<int>(interval.count()));
    }

    // Stops before fire_ is destroyed, so no tick can call a dead function.
    ~JuceRepeatingTimer() override { stopTimer(); }

private:
    void timerCallback() override { fire_(); }

    std::function<void()> fire_;
};

} // namespace

void JuceMainQueue::post(std::function<void()> job)
{
    juce::MessageManager::callAsync(std::move(job));
}

std::unique_ptr<RepeatingTimer> JuceTimerFactory::startRepeating(
    std::chrono::milliseconds interval, std::function<void()> fire)
{
    return std::make_unique<JuceRepeatingTimer>(interval, std::move(fire));
}

} // namespace listener
