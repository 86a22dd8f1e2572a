#pragma once

#include "ui/MainThread.h"

namespace listener {

// The main queue over JUCE's message manager: jobs run on the message thread, in order.
class JuceMainQueue final : public MainQueue {
public:
    // Any thread.
    void post(std::function<void()> job) override;
};

// Repeating timers over juce::Timer on the message thread.
class JuceTimerFactory final : public TimerFactory {
public:
    // Main thread.
    std::unique_ptr<RepeatingTimer> startRepeating(
        std::chrono::milliseconds interval, std::function<void()> fire) override;
};

} // namespace listener
