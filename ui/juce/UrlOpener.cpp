#include "ui/juce/UrlOpener.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

// Handlers still running when their opener went. No thread waits for them, since a thread of
// this module must never outlive it: every opener's timer and the module's exit reap those that
// have ended, without waiting. One that runs on past the module's exit is the host's to reap.
struct Orphans {
    std::mutex mutex;
    std::vector<pid_t> pids;

    static Orphans& get()
    {
        static Orphans orphans;
        return orphans;
    }
    // With mutex held.
    void sweep() noexcept
    {
        std::erase_if(pids, [](pid_t pid) {
            pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
            while (reaped < 0 && errno == EINTR)
                reaped = ::waitpid(pid, nullptr, WNOHANG);
            return reaped != 0; // ended, or no longer ours to reap
        });
    }
    ~Orphans()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        sweep();
    }
};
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
    Orphans& orphans = Orphans::get();
    const std::lock_guard<std::mutex> hold(orphans.mutex);
    for (const auto& p : pending_) {
        try {
            orphans.pids.push_back(p.pid);
        } catch (const std::bad_alloc&) {
            // No room to remember it: the child is left for the host to reap.
        }
    }
    orphans.sweep();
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
    // The handler, and an app it starts that runs on, get no descriptor of the host's but the
    // standard three: whatever the host opened without close-on-exec (JUCE's message pipe among
    // them) would stay open in them after the host closed it.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        tell(done, OpenOutcome::failed);
        return;
    }
    (void)posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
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
    {
        Orphans& orphans = Orphans::get();
        const std::lock_guard<std::mutex> hold(orphans.mutex);
        orphans.sweep();
    }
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
