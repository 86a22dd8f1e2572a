#include "engine/EngineClock.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace listener {

namespace {

constexpr const char* queueLabel = "com.brindlewax.listener.engine";
constexpr const char* readerName = "listener.intake"; // the system's limit is 15 characters

// The epoll token of the reader's stop signal; every watch has an id above it.
constexpr EngineClock::Id stopToken = 0;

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
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event stop {};
    stop.events = EPOLLIN;
    stop.data.u64 = stopToken;
    if (epoll_ < 0 || wake_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &stop) != 0) {
        if (epoll_ >= 0)
            ::close(epoll_);
        if (wake_ >= 0)
            ::close(wake_);
        throw std::runtime_error("no descriptors for the engine clock");
    }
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
        pthread_setname_np(pthread_self(), readerName);
        read();
    });
}

EngineClock::~EngineClock()
{
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        // The reader ends at its next wake-up, which this causes at once.
        (void)::write(wake_, &one, sizeof one);
        reader_.join();
    }
    ::close(epoll_);
    ::close(wake_);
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
        queue_.startTimer(beatPeriod, [weak = self_] {
            if (auto clock = weak.lock())
                clock->beat();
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

void EngineClock::beat()
{
    if (!slackSet_) {
        // The timer slack of the engine thread, which runs nothing but the engines.
        (void)::prctl(
            PR_SET_TIMERSLACK, static_cast<unsigned long>(std::chrono::nanoseconds(beatLeeway).count()));
        slackSet_ = true;
    }
    {
        std::lock_guard guard(mutex_);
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
    auto handler = std::make_shared<const Handler>(std::move(onReadable));
    std::lock_guard guard(mutex_);
    const Id id = nextId_++;
    watched_.emplace(id, Watched {fd, std::move(handler)});
    epoll_event event {};
    // One shot: the reader hears of the descriptor once, until readable() has called the handler
    // and armed it again.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        watched_.erase(id);
        return 0;
    }
    return id;
}

void EngineClock::unwatch(Id id) noexcept
{
    std::shared_ptr<const Handler> handler; // destroyed outside the lock
    std::lock_guard guard(mutex_);
    const auto it = watched_.find(id);
    if (it == watched_.end())
        return;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    handler = std::move(it->second.handler);
    watched_.erase(it);
}

void EngineClock::readable(const std::vector<Id>& ids)
{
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
        // Under the lock, so that unwatch() cannot remove the descriptor in between.
        std::lock_guard guard(mutex_);
        const auto it = watched_.find(id);
        if (it == watched_.end())
            continue;
        epoll_event event {};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = id;
        (void)::epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second.fd, &event);
    }
}

void EngineClock::read()
{
    std::vector<Id> ready;
    for (;;) {
        epoll_event events[64];
        const int count = ::epoll_wait(epoll_, events, 64, -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return; // the ticks still read every socket
        bool stop = false;
        try {
            ready.clear();
            for (int i = 0; i < count; ++i) {
                if (events[i].data.u64 == stopToken)
                    stop = true;
                else
                    ready.push_back(events[i].data.u64);
            }
            if (!stop && !ready.empty()) {
                queue_.async([weak = self_, ids = ready] {
                    if (auto clock = weak.lock())
                        clock->readable(ids);
                });
            }
        } catch (...) {
            // No memory: these sockets stay unarmed, and their engines' ticks read them.
        }
        if (stop)
            return;
        // A pause, so that a flood wakes the engine thread at most once per readInterval; the
        // stop signal ends it early.
        pollfd stopSignal {wake_, POLLIN, 0};
        if (::poll(&stopSignal, 1, static_cast<int>(readInterval.count())) > 0)
            return;
    }
}

} // namespace listener
