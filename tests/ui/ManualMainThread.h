#pragma once

#include "ui/MainThread.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace listener::testing {

// A main queue whose jobs run only when the test drains it.
class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> job) override
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }

    // Runs the jobs posted so far (not those they post); returns how many ran.
    int runPending()
    {
        std::deque<std::function<void()>> jobs;
        {
            const std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job();
        return static_cast<int>(jobs.size());
    }

    std::size_t pending() const
    {
        const std::lock_guard lock(mutex_);
        return jobs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

// Timers on a simulated clock: advance() fires every live timer as often as its interval fits.
class ManualTimers final : public TimerFactory {
public:
    std::unique_ptr<RepeatingTimer> startRepeating(
        std::chrono::milliseconds interval, std::function<void()> fire) override
    {
        auto entry = std::make_shared<Entry>(Entry {interval, now_ + interval, std::move(fire)});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves the clock on, firing due timers in time order.
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now_ + by;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& weak : entries_)
                if (const auto e = weak.lock(); e && e->due <= until && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            now_ = next->due;
            next->due += next->interval;
            auto fire = next->fire; // the callback may destroy its own timer
            fire();
        }
        now_ = until;
    }

    // Timers not yet destroyed.
    int live() const
    {
        int n = 0;
        for (const auto& weak : entries_)
            n += weak.expired() ? 0 : 1;
        return n;
    }

    std::vector<std::chrono::milliseconds> liveIntervals() const
    {
        std::vector<std::chrono::milliseconds> intervals;
        for (const auto& weak : entries_)
            if (const auto e = weak.lock())
                intervals.push_back(e->interval);
        return intervals;
    }

private:
    struct Entry {
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        std::function<void()> fire;
    };
    struct Handle final : RepeatingTimer {
        explicit Handle(std::shared_ptr<Entry> e)
            : entry(std::move(e))
        {
        }
        std::shared_ptr<Entry> entry;
    };

    std::chrono::milliseconds now_ {0};
    std::vector<std::weak_ptr<Entry>> entries_;
};

} // namespace listener::testing
