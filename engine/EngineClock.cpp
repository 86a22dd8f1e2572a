#include "engine/EngineClock.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace listener {

namespace {

constexpr const char* queueLabel = "com.brindlewax.listener.engine";
constexpr const char* readerName = "listener.intake"; // the system's limit is 15 characters

void nameThisThread(const char* name)
{
#if defined(__APPLE__)
    pthread_setname_np(name); // names the calling thread only
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

// Both ends non-blocking (a full pipe already wakes the reader) and close-on-exec, as they are
// made where the system allows: a program that another thread starts meanwhile gets neither.
bool makeWakePipe(int& readEnd, int& writeEnd)
{
    int ends[2] = {-1, -1};
#if defined(__linux__)
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
#else
    if (::pipe(ends) != 0)
        return false;
    for (const int fd : ends) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
#endif
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<EngineClock>& sharedClock()
{
    static std::weak_ptr<EngineClock> clock;
    return clock;
}

} // namespace

EngineClock::EngineClock()
    : queue_(queueLabel)
{
    if (!makeWakePipe(wakeRead_, wakeWrite_))
        throw std::runtime_error("no pipe for the engine clock's reader");
}

std::shared_ptr<EngineClock> EngineClock::shared() noexcept
{
    try {
        std::lock_guard guard(sharedMutex());
        if (auto clock = sharedClock().lock())
            return clock;
        std::shared_ptr<EngineClock> clock(new EngineClock);
        clock->self_ = clock;
        clock->startReader();
        sharedClock() = clock;
        return clock;
    } catch (...) {
        return nullptr;
    }
}

void EngineClock::startReader()
{
    reader_ = std::thread([this] {
        nameThisThread(readerName);
        read();
    });
}

EngineClock::~EngineClock()
{
    if (reader_.joinable()) {
        // The reader ends at its next wake-up, which this causes at once.
        stopping_.store(true);
        wakeReader();
        reader_.join();
    }
    ::close(wakeRead_);
    ::close(wakeWrite_);
    // The destruction may run on the engine thread itself (its last holder went there).
    queue_.stopWithoutWaiting();
}

EngineClock::Id EngineClock::subscribe(Handler onBeat)
{
    auto handler = std::make_shared<const Handler>(std::move(onBeat));
    std::lock_guard guard(mutex_);
    const Id id = nextId_++;
    // With nothing subscribed the beat is off, and starts now: the next beat is one period away.
    // Otherwise the next beat may be sooner, so the one after it is the first.
    const bool first = beating_.empty();
    beating_.push_back({id, beats_ + (first ? 1 : 2), std::move(handler)});
    if (first) {
        // A run of the timer before, cancelled but already taken up, must not count as a beat.
        const std::uint64_t timer = ++timers_;
        queue_.startTimer(beatPeriod, [weak = self_, timer] {
            const SerialQueue::OwnerHold hold;
            if (auto clock = weak.lock())
                clock->beat(timer);
        });
    }
    return id;
}

void EngineClock::unsubscribe(Id id) noexcept
{
    std::shared_ptr<const Handler> handler; // destroyed outside the lock
    std::lock_guard guard(mutex_);
    for (auto it = beating_.begin(); it != beating_.end(); ++it) {
        if (it->id == id) {
            handler = std::move(it->handler);
            beating_.erase(it);
            // Nothing to beat for: the engine thread sleeps until there is.
            if (beating_.empty())
                queue_.cancelTimer();
            return;
        }
    }
}

bool EngineClock::subscribed(Id id) const
{
    std::lock_guard guard(mutex_);
    for (const Beating& b : beating_) {
        if (b.id == id)
            return true;
    }
    return false;
}

void EngineClock::beat(std::uint64_t timer)
{
    if (!slackSet_) {
#if defined(__linux__)
        // The timer slack of the engine thread, which runs nothing but the engines. Other systems
        // give a thread none to set.
        (void)::prctl(
            PR_SET_TIMERSLACK, static_cast<unsigned long>(std::chrono::nanoseconds(beatLeeway).count()));
#endif
        slackSet_ = true;
    }
    {
        std::lock_guard guard(mutex_);
        if (timer != timers_)
            return;
        ++beats_;
        try {
            for (const Beating& b : beating_) {
                if (b.firstBeat <= beats_)
                    due_.push_back(b.handler);
            }
        } catch (...) {
            // No memory for the list: the engines not in it miss this beat.
        }
    }
    // Outside the lock: a handler may subscribe or unsubscribe (the last reference to an engine
    // can go in its tick).
    for (const auto& handler : due_) {
        try {
            (*handler)();
        } catch (...) {
            // One engine's failure leaves the others' ticks.
        }
    }
    due_.clear();
}

EngineClock::Id EngineClock::watch(int fd, Handler onReadable)
{
    if (fd < 0)
        return 0;
    auto handler = std::make_shared<const Handler>(std::move(onReadable));
    Id id = 0;
    {
        std::lock_guard guard(mutex_);
        id = nextId_++;
        watched_.emplace(id, Watched {fd, std::move(handler)});
    }
    wakeReader();
    return id;
}

void EngineClock::unwatch(Id id) noexcept
{
    std::shared_ptr<const Handler> handler; // destroyed outside the lock
    {
        std::lock_guard guard(mutex_);
        const auto it = watched_.find(id);
        if (it == watched_.end())
            return;
        handler = std::move(it->second.handler);
        watched_.erase(it);
    }
    // A wait of the reader's that still holds the descriptor ends: the next one leaves it out.
    // What the reader hears of it meanwhile finds no watch.
    wakeReader();
}

void EngineClock::readable(const std::vector<Id>& ids)
{
    bool armed = false;
    for (const Id id : ids) {
        std::shared_ptr<const Handler> handler;
        {
            std::lock_guard guard(mutex_);
            const auto it = watched_.find(id);
            if (it == watched_.end())
                continue; // unwatched since the reader heard of it
            handler = it->second.handler;
        }
        try {
            (*handler)();
        } catch (...) {
            // Armed again below: what is left waiting is read at the next wake-up.
        }
        std::lock_guard guard(mutex_);
        const auto it = watched_.find(id);
        if (it != watched_.end()) {
            it->second.armed = true;
            armed = true;
        }
    }
    if (armed)
        wakeReader();
}

void EngineClock::wakeReader() noexcept
{
    const char byte = 1;
    // A full pipe already wakes the reader.
    (void)!::write(wakeWrite_, &byte, 1);
}

bool EngineClock::pause()
{
    // Wake-ups for changed watches do not end it: they are looked at when it is over.
    const auto until = std::chrono::steady_clock::now() + readInterval;
    for (;;) {
        if (stopping_.load())
            return true;
        const auto left
            = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wake {wakeRead_, POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) {
            char bytes[64];
            while (::read(wakeRead_, bytes, sizeof bytes) > 0) { }
        }
    }
}

void EngineClock::read()
{
    // The wake pipe first, then every armed watch; their capacity is kept from wait to wait.
    std::vector<pollfd> fds;
    std::vector<Id> ids;
    std::vector<Id> ready;
    while (!stopping_.load()) {
        try {
            fds.assign(1, pollfd {wakeRead_, POLLIN, 0});
            ids.assign(1, 0);
            std::lock_guard guard(mutex_);
            for (const auto& [id, watch] : watched_) {
                if (watch.armed) {
                    fds.push_back(pollfd {watch.fd, POLLIN, 0});
                    ids.push_back(id);
                }
            }
        } catch (...) {
            // No memory for the list: the ones left out are read by their engines' ticks.
        }
        if (fds.empty())
            return; // no memory even for the wake pipe's entry: the ticks read every socket
        const int count = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return; // the ticks still read every socket
        if (fds[0].revents != 0) {
            char bytes[64];
            while (::read(wakeRead_, bytes, sizeof bytes) > 0) { }
        }
        ready.clear();
        {
            std::lock_guard guard(mutex_);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                // A descriptor unwatched during the wait may be another one's by now: only a
                // watch that is still there and armed counts.
                const auto it = watched_.find(ids[i]);
                if (it == watched_.end() || !it->second.armed)
                    continue;
                try {
                    ready.push_back(ids[i]);
                    it->second.armed = false;
                } catch (...) {
                }
            }
        }
        if (ready.empty())
            continue;
        const bool posted = [&] {
            try {
                return queue_.async([weak = self_, ids = ready] {
                    const SerialQueue::OwnerHold hold;
                    if (auto clock = weak.lock())
                        clock->readable(ids);
                });
            } catch (...) {
                return false;
            }
        }();
        if (!posted) {
            // Nothing will read them now: armed again, for the next wake-up or their ticks.
            std::lock_guard guard(mutex_);
            for (const Id id : ready) {
                if (const auto it = watched_.find(id); it != watched_.end())
                    it->second.armed = true;
            }
        }
        // A pause, so that a flood wakes the engine thread at most once per readInterval.
        if (pause())
            return;
    }
}

} // namespace listener
