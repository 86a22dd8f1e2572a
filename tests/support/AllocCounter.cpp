/*
 * Replaces the C and C++ allocation functions with thin wrappers that pass each request on to
 * glibc's own __libc_ functions and, while counting is on for the calling thread, add to that
 * thread's tallies. A ScopedAllocationCount turns counting on, remembers the tallies at its start
 * and takes the difference in stop(), so the tallies are never reset. The operators go to
 * __libc_malloc and its kin rather than through the replaced malloc, so one new counts once. Under
 * a sanitizer, or without glibc, the wrappers are left out and the counts stay zero.
 */
#include "tests/support/AllocCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LISTENER_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)   \
    || __has_feature(realtime_sanitizer) || __has_feature(hwaddress_sanitizer)
// This check has its own #if because a preprocessor without __has_feature could not parse the
// call, even after a defined() test on the same line.
#define LISTENER_SANITIZER_ALLOCATOR 1
#endif
#endif

#if !defined(LISTENER_SANITIZER_ALLOCATOR) && defined(__GLIBC__)
// The wrappers need glibc's __libc_ functions to forward to, so a build on another C library goes
// without them.
#define LISTENER_COUNT_ALLOCATIONS 1
#endif

namespace listener {
namespace {

// Plain thread-locals of the executable: reading them never allocates (initial-exec TLS).
[[gnu::tls_model("initial-exec")]] thread_local bool tCounting = false;
[[gnu::tls_model("initial-exec")]] thread_local std::int64_t tAllocations = 0;
[[gnu::tls_model("initial-exec")]] thread_local std::int64_t tFrees = 0;

} // namespace

bool allocationCountingAvailable() noexcept
{
#ifdef LISTENER_COUNT_ALLOCATIONS
    return true;
#else
    return false;
#endif
}

ScopedAllocationCount::ScopedAllocationCount() noexcept
    : startAllocations_(tAllocations)
    , startFrees_(tFrees)
{
    tCounting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    stop();
}

void ScopedAllocationCount::stop() noexcept
{
    // After an explicit stop() the destructor comes through here again; returning early keeps the
    // counts already taken and leaves alone the flag of a later scope on this thread.
    if (!counting_)
        return;
    tCounting = false;
    counting_ = false;
    allocations_ = tAllocations - startAllocations_;
    frees_ = tFrees - startFrees_;
}

} // namespace listener

#ifdef LISTENER_COUNT_ALLOCATIONS

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

inline void noteAllocation() noexcept
{
    // Counted before the request is made, so a request that fails counts too.
    if (listener::tCounting)
        ++listener::tAllocations;
}

inline void noteFree(void* p) noexcept
{
    // Freeing null releases nothing and is not counted.
    if (p && listener::tCounting)
        ++listener::tFrees;
}

void* allocate(std::size_t size) noexcept
{
    noteAllocation();
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which the callers would take for exhausted memory.
    return __libc_malloc(size ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    return __libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1);
}

void release(void* p) noexcept
{
    noteFree(p);
    __libc_free(p);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    // Counts as one allocation and no free, even when the block moves, so allocations and frees
    // need not balance.
    noteAllocation();
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused. Refused calls are not counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    // The error is the return value, and *out keeps its old value.
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    release(p);
}

} // extern "C"

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}

// Plain, array and aligned blocks all come from the same glibc heap, so every form of delete can
// ignore size and alignment and share release().
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}

#endif // LISTENER_COUNT_ALLOCATIONS
