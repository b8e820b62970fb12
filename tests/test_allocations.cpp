// The tests' hook of allocations: every form of operator new is counted, can
// be made to fail, and fails the way its form does.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "alloc_hook.h"

using namespace odesearch;

namespace {

constexpr std::size_t kBytes = 256;
constexpr std::align_val_t kAlignment{64};

/// One form of operator new, with a form of operator delete that frees what it
/// gives (not a sized one: clang leaves those out of C++17 unless asked).
struct Form {
    const char *name;
    void *(*allocate)();
    void (*release)(void *p);
    /// Whether it throws std::bad_alloc when it fails, rather than give null.
    bool throws;
    std::size_t alignment;
};

const std::vector<Form> &forms()
{
    constexpr auto plain = alignof(std::max_align_t);
    constexpr auto aligned = static_cast<std::size_t>(kAlignment);
    static const std::vector<Form> all = {
        {"new", [] { return ::operator new(kBytes); }, [](void *p) { ::operator delete(p); }, true, plain},
        {"new[]", [] { return ::operator new[](kBytes); }, [](void *p) { ::operator delete[](p); }, true, plain},
        {"nothrow new", [] { return ::operator new(kBytes, std::nothrow); },
         [](void *p) { ::operator delete(p, std::nothrow); }, false, plain},
        {"nothrow new[]", [] { return ::operator new[](kBytes, std::nothrow); },
         [](void *p) { ::operator delete[](p, std::nothrow); }, false, plain},
        {"aligned new", [] { return ::operator new(kBytes, kAlignment); },
         [](void *p) { ::operator delete(p, kAlignment); }, true, aligned},
        {"aligned new[]", [] { return ::operator new[](kBytes, kAlignment); },
         [](void *p) { ::operator delete[](p, kAlignment); }, true, aligned},
        {"aligned nothrow new", [] { return ::operator new(kBytes, kAlignment, std::nothrow); },
         [](void *p) { ::operator delete(p, kAlignment, std::nothrow); }, false, aligned},
        {"aligned nothrow new[]", [] { return ::operator new[](kBytes, kAlignment, std::nothrow); },
         [](void *p) { ::operator delete[](p, kAlignment, std::nothrow); }, false, aligned},
    };
    return all;
}

enum class Outcome { memory, misaligned, bad_alloc, null };

/// What one allocation with `f` gives; memory it gives is freed at once.
Outcome outcome_of(const Form &f)
{
    void *p = nullptr;
    try {
        p = f.allocate();
    } catch (const std::bad_alloc &) {
        return Outcome::bad_alloc;
    }
    if (p == nullptr)
        return Outcome::null;
    const bool aligned = reinterpret_cast<std::uintptr_t>(p) % f.alignment == 0;
    f.release(p);
    return aligned ? Outcome::memory : Outcome::misaligned;
}

} // namespace

TEST(AllocationHook, EveryFormIsCountedAndFailsWhenChosenOrTooLarge)
{
    for (const Form &f : forms()) {
        SCOPED_TRACE(f.name);
        const Outcome failure = f.throws ? Outcome::bad_alloc : Outcome::null;

        // Nothing but the allocations under test may run between these lines.
        const long before = allocation_count();
        fail_allocation_after(2);
        const Outcome first = outcome_of(f), second = outcome_of(f), third = outcome_of(f);
        const long counted = allocation_count() - before;
        fail_allocation_after(0);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(first, Outcome::memory);
        EXPECT_EQ(second, failure);
        EXPECT_EQ(third, Outcome::memory);

        refuse_allocations_above(kBytes - 1);
        const Outcome too_large = outcome_of(f);
        refuse_allocations_above(kBytes);
        const Outcome at_the_limit = outcome_of(f);
        refuse_allocations_above(SIZE_MAX);
        EXPECT_EQ(too_large, failure);
        EXPECT_EQ(at_the_limit, Outcome::memory);
    }
}
