#include "alloc_hook.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace odesearch {

namespace {

std::atomic<long> allocations{0};
/// Above 0, the allocations left until the one that fails.
std::atomic<long> countdown{0};
std::atomic<std::size_t> largest_allowed{SIZE_MAX};

/// Whether the allocation being made is the one fail_allocation_after chose;
/// the countdown never goes below 0, whichever threads allocate at once.
bool chosen_to_fail()
{
    long left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

/// Counts an allocation of `size` bytes and tells whether it is to fail.
bool refused(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // The countdown is asked first: every allocation brings the chosen one nearer.
    return chosen_to_fail() || size > largest_allowed.load(std::memory_order_relaxed);
}

/// `size` bytes, or null when refused or not there. Zero bytes still give a
/// pointer of their own, as operator new must.
void *allocate(std::size_t size) noexcept
{
    return refused(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void *allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept
{
    if (refused(size))
        return nullptr;
#ifdef _WIN32
    return _aligned_malloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment));
#else
    void *p = nullptr;
    return posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0 ? p : nullptr;
#endif
}

void release_aligned(void *p) noexcept
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

/// `p`, which must not be null for the throwing forms of operator new.
void *or_throw(void *p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

void fail_allocation_after(long n)
{
    countdown = n;
}

void refuse_allocations_above(std::size_t bytes)
{
    largest_allowed.store(bytes, std::memory_order_relaxed);
}

long allocation_count()
{
    return allocations.load(std::memory_order_relaxed);
}

} // namespace odesearch

using odesearch::allocate;
using odesearch::allocate_aligned;
using odesearch::or_throw;
using odesearch::release_aligned;

// These replace the program's allocation functions, so malloc and free are
// their counterparts, whatever the compiler's check of pairs assumes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) { return or_throw(allocate(size)); }
void *operator new[](std::size_t size) { return or_throw(allocate(size)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t a) { return or_throw(allocate_aligned(size, a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return or_throw(allocate_aligned(size, a)); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocate_aligned(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return allocate_aligned(size, a);
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void *p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { release_aligned(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { release_aligned(p); }
