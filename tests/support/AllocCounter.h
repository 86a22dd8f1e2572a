#pragma once
// Counts the heap allocations and frees a thread makes while it has opted in. Every form of
// operator new and delete (plain, array, aligned, nothrow, sized) and malloc, calloc, realloc,
// aligned_alloc, posix_memalign and free are replaced for the whole test executable; a count is
// taken only on a thread that holds a ScopedAllocationCount.
//
// Under AddressSanitizer, ThreadSanitizer and RealtimeSanitizer the sanitizer owns the
// allocator, so nothing is replaced and allocationCountingAvailable() is false: tests then
// GTEST_SKIP() (RealtimeSanitizer checks the render path itself in that build).
//
// Use: link listener_testsupport and include "tests/support/AllocCounter.h".

#include <cstdint>

namespace listener {

bool allocationCountingAvailable() noexcept;

// Counts on the constructing thread from construction until stop() or destruction; the counts
// are read on any thread once stop() has returned. Not nestable on one thread.
class ScopedAllocationCount {
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();
    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

    // Ends counting (call on the constructing thread). Further calls do nothing.
    void stop() noexcept;

    std::int64_t allocations() const noexcept { return allocations_; }
    std::int64_t frees() const noexcept { return frees_; }

private:
    std::int64_t startAllocations_;
    std::int64_t startFrees_;
    std::int64_t allocations_ = 0;
    std::int64_t frees_ = 0;
    bool counting_ = true;
};

} // namespace listener
