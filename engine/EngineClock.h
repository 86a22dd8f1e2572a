#pragma once

#include "engine/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace listener {

// What the engines of one process share: the engine thread (one serial queue that every engine
// runs its work on), one beat every 100 ms that calls every engine's tick in turn, and a reader
// that wakes an engine when datagrams wait on its socket. Many instances in one host then cost
// one wake-up a beat between them, and an engine whose socket is quiet is never woken for it.
//
// Made by the first engine that asks for it (shared()) and gone with the last one that holds it.
// Its destruction never waits for the engine thread: a task still running there finishes on its
// own, and SerialQueue::joinThreadsLeftRunning() joins the thread. It joins the reader, which
// runs no engine code and never waits for anything but its sockets.
class EngineClock {
public:
    static constexpr std::chrono::milliseconds beatPeriod {100};
    // How late a beat may come: the system may wake the engine thread together with other timers
    // due about then.
    static constexpr std::chrono::milliseconds beatLeeway {10};
    // The least time between two wake-ups for one socket. A flood of datagrams then wakes the
    // engine thread at most this often, while the socket's buffer holds what arrives meanwhile:
    // at the kernel's default limit, 512 empty datagrams, 25 ms of a flood of 20 000 a second.
    static constexpr std::chrono::milliseconds readInterval {2};

    using Id = std::uint64_t;
    using Handler = std::function<void()>;

    // Any thread. The process's clock, made when there is none. Null when it cannot be made (no
    // memory, no thread, no descriptors).
    static std::shared_ptr<EngineClock> shared() noexcept;

    ~EngineClock();
    EngineClock(const EngineClock&) = delete;
    EngineClock& operator=(const EngineClock&) = delete;

    // The engine thread. Any thread may queue work on it.
    SerialQueue& queue() { return queue_; }

    // Any thread. Calls onBeat on the engine thread at every beat from the first one at least
    // beatPeriod away (the first lands 100 to 200 ms from now, exactly 100 when nothing else is
    // subscribed), after the handlers subscribed before it, until unsubscribe(). A handler holds
    // what it works on weakly: a beat that has begun may call it once more after unsubscribe().
    // Allocates (may throw std::bad_alloc).
    Id subscribe(Handler onBeat);
    // Any thread; an id that is not subscribed (0 included) is ignored.
    void unsubscribe(Id id) noexcept;
    // Any thread.
    bool subscribed(Id id) const;

    // Any thread. Calls onReadable on the engine thread when a datagram waits on fd, not sooner
    // than readInterval after the last wake-up of the reader, and not again until that call has
    // returned; it is called again while datagrams wait afterwards, so it may read a part of them.
    // The reader only waits on fd, never reads it; fd must stay open until unwatch() has
    // returned. 0 when fd cannot be watched. Allocates (may throw std::bad_alloc).
    Id watch(int fd, Handler onReadable);
    // Any thread; an id that is not watched (0 included) is ignored. Once it returns, the handler
    // is not called again and the descriptor may be closed.
    void unwatch(Id id) noexcept;

private:
    struct Beating {
        Id id;
        std::uint64_t firstBeat; // the number of the first beat that calls it
        std::shared_ptr<const Handler> handler;
    };
    struct Watched {
        int fd;
        std::shared_ptr<const Handler> handler;
        // Waited for by the reader; false from the reader's wake-up until readable() has called
        // the handler.
        bool armed = true;
    };

    EngineClock();
    void startReader();
    // Engine thread. timer: the number of the timer that beats.
    void beat(std::uint64_t timer);
    void readable(const std::vector<Id>& ids);
    // Reader thread.
    void read();
    // Any thread: the reader looks at the watches again (or stops, once stopping_ is set).
    void wakeReader() noexcept;
    // Reader thread: waits readInterval, or less when the reader is told to stop. True to stop.
    bool pause();

    std::weak_ptr<EngineClock> self_;

    mutable std::mutex mutex_;
    Id nextId_ = 1;
    std::uint64_t beats_ = 0; // beats begun
    std::uint64_t timers_ = 0; // timers started, the last one beating
    std::vector<Beating> beating_; // in subscription order
    std::map<Id, Watched> watched_;

    // Engine thread: the handlers of the beat that is running, their capacity kept.
    std::vector<std::shared_ptr<const Handler>> due_;
    bool slackSet_ = false;

    // A pipe whose reading end the reader waits on besides the watched descriptors: a byte in it
    // says that the watches changed or that the reader must stop.
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_ {false};
    std::thread reader_;

    // Last, so that it is made after (and stopped before) everything its tasks use.
    SerialQueue queue_;
};

} // namespace listener
