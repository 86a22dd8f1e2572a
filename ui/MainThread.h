#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace listener {

// The window's main (message) thread as the view model and the controller see it. The JUCE views
// implement these over the message manager and juce::Timer; tests drive them by hand.

// Runs jobs on the main thread, later and in the order posted.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Any thread. The job runs on the main thread after this call has returned.
    virtual void post(std::function<void()> job) = 0;
};

// A repeating main-thread timer. Destroying it stops it: no fire starts afterwards.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    // Main thread. Calls `fire` on the main thread every `interval` until the returned timer is
    // destroyed.
    virtual std::unique_ptr<RepeatingTimer> startRepeating(
        std::chrono::milliseconds interval, std::function<void()> fire)
        = 0;
};

} // namespace listener
