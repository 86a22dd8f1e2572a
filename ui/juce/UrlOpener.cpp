#include "ui/juce/UrlOpener.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#if !JUCE_MAC
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace listener {

namespace {

#if !JUCE_MAC
// How often a running handler is looked at.
constexpr int pollMilliseconds = 50;
#endif

void tell(UrlOpener::Done& done, OpenOutcome outcome)
{
    if (!done)
        return;
    auto once = std::move(done);
    done = nullptr;
    once(outcome);
}

} // namespace

UrlOpener::~UrlOpener()
{
    stopTimer();
#if !JUCE_MAC
    for (const auto& p : pending_) {
        const pid_t child = p.pid;
        try {
            std::thread([child] {
                while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to wait with: the child is left for the host to reap.
        }
    }
#endif
}

void UrlOpener::open(const std::string& url, Done done)
{
#if JUCE_MAC
    const bool opened = juce::URL(juce::String::fromUTF8(url.data(), static_cast<int>(url.size())))
                            .launchInDefaultBrowser();
    tell(done, opened ? OpenOutcome::opened : OpenOutcome::failed);
#else
    // posix_spawnp shares the host's memory until the exec, where a fork would mark the render
    // thread's pages copy-on-write. No shell, so never a web browser for a custom scheme.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        tell(done, OpenOutcome::failed);
        return;
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        // Most often there is no xdg-open on the PATH.
        tell(done, OpenOutcome::failed);
        return;
    }
    pending_.push_back({child, std::chrono::steady_clock::now(), std::move(done)});
    if (!isTimerRunning())
        startTimer(pollMilliseconds);
#endif
}

void UrlOpener::timerCallback()
{
#if !JUCE_MAC
    const auto now = std::chrono::steady_clock::now();
    // Told after the sweep: a callback may open again, which adds to pending_.
    std::vector<std::pair<Done, OpenOutcome>> outcomes;
    for (auto p = pending_.begin(); p != pending_.end();) {
        int status = 0;
        pid_t reaped = ::waitpid(p->pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR)
            reaped = ::waitpid(p->pid, &status, WNOHANG);
        if (reaped == 0) {
            if (p->done && now - p->started >= grace)
                outcomes.emplace_back(std::exchange(p->done, nullptr), OpenOutcome::opened);
            ++p;
            continue;
        }
        if (p->done) {
            // Reaped by someone else (a host that reaps every child, or ignores SIGCHLD): the
            // outcome is not known, and an unknown one is no failure to show.
            const bool exitedWell = reaped != p->pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
            outcomes.emplace_back(
                std::exchange(p->done, nullptr), exitedWell ? OpenOutcome::opened : OpenOutcome::failed);
        }
        p = pending_.erase(p);
    }
    if (pending_.empty())
        stopTimer();
    for (auto& [done, outcome] : outcomes)
        tell(done, outcome);
#endif
}

} // namespace listener
