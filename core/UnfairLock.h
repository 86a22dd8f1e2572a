#pragma once

#include "core/RealTime.h"

#include <atomic>
#include <cstdint>

namespace listener {

// A small non-recursive lock on one atomic word. Other threads block in lock(); the render
// thread only ever calls tryLock() and, when it won, unlock(), and neither of those waits,
// allocates or enters the kernel: a waiter backs off by itself (spin, yield, short sleeps)
// instead of being woken, so releasing the lock is a single store. The thread that took the
// lock releases it; taking it twice on one thread deadlocks.
class UnfairLock {
public:
    UnfairLock() noexcept = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Waits until the lock is free, then takes it. Any thread but the render thread.
    void lock() noexcept;

    // Takes the lock and returns true if it is free; returns false at once otherwise. Any thread.
    bool tryLock() noexcept LISTENER_RT
    {
        std::uint32_t expected = 0;
        return word_.load(std::memory_order_relaxed) == 0
            && word_.compare_exchange_strong(
                expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Releases the lock, which the calling thread holds. Any thread.
    void unlock() noexcept LISTENER_RT { word_.store(0, std::memory_order_release); }

    // Holds the lock for its lifetime. Not on the render thread.
    class Guard {
    public:
        explicit Guard(UnfairLock& lock) noexcept
            : lock_(lock)
        {
            lock_.lock();
        }
        ~Guard() { lock_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        UnfairLock& lock_;
    };

    // Tries the lock once; holds it for its lifetime if that succeeded. Any thread.
    class TryGuard {
    public:
        explicit TryGuard(UnfairLock& lock) noexcept LISTENER_RT : lock_(lock), owns_(lock.tryLock()) { }
        ~TryGuard() LISTENER_RT
        {
            if (owns_)
                lock_.unlock();
        }
        TryGuard(const TryGuard&) = delete;
        TryGuard& operator=(const TryGuard&) = delete;

        bool ownsLock() const noexcept LISTENER_RT { return owns_; }
        explicit operator bool() const noexcept LISTENER_RT { return owns_; }

    private:
        UnfairLock& lock_;
        bool owns_;
    };

private:
    std::atomic<std::uint32_t> word_ {0}; // 0 unlocked, 1 locked
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

} // namespace listener
