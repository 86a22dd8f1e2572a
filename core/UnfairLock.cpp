#include "core/UnfairLock.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace listener {
namespace {

void cpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void UnfairLock::lock() noexcept
{
    // Holders keep the lock for pointer swaps and field copies, so the first rounds of spinning
    // nearly always win. A holder that was preempted is waited out by yielding, then by sleeps
    // short enough not to matter to a 100 ms tick.
    constexpr int kSpins = 128;
    constexpr int kYields = 64;
    for (int attempt = 0;; ++attempt) {
        if (tryLock())
            return;
        if (attempt < kSpins)
            cpuRelax();
        else if (attempt < kSpins + kYields)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace listener
