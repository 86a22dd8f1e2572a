#pragma once

#include "ui/PanelContent.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace listener {

// Hands URLs to the desktop's handler for their scheme and tells how each request ended, without
// ever waiting for the handler on the main thread. On Linux the handler is xdg-open, started
// directly (no shell) and watched from a main-thread timer: it opened the URL when it exits with
// status 0, or when it is still running after `grace` (a handler that runs the app in the
// foreground); it failed when it cannot be started or exits with another status. Main thread.
class UrlOpener final : private juce::Timer {
public:
    using Done = std::function<void(OpenOutcome)>;

    static constexpr std::chrono::milliseconds grace {2000};

    UrlOpener() = default;
    // A handler still running is not waited for and its outcome is not told: the timers of later
    // openers and the module's exit reap it once it has ended, so that no zombie stays behind in
    // the host, and no thread of ours outlives the module.
    ~UrlOpener() override;
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    // Starts the handler for `url`; `done` hears how it ended, once, on the main thread: at once
    // when the handler cannot be started, else from a later turn of the message loop.
    void open(const std::string& url, Done done);

private:
    struct Pending {
        int pid = 0;
        std::chrono::steady_clock::time_point started;
        Done done; // empty once told
    };

    void timerCallback() override;

    std::vector<Pending> pending_;
};

} // namespace listener
