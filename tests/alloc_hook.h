// Allocation faults and counts for the test programs that link
// test_alloc_hook: it replaces operator new and delete of the whole program,
// so a test program that does not want that must not link it.
#ifndef ODESEARCH_TESTS_ALLOC_HOOK_H
#define ODESEARCH_TESTS_ALLOC_HOOK_H

#include <cstddef>

namespace odesearch {

/// Makes the `n`th allocation from now fail (1: the next one), once; 0 makes
/// none fail. A failing operator new throws std::bad_alloc, a nothrow one
/// gives null.
void fail_allocation_after(long n);

/// Makes every allocation of more than `bytes` in one piece fail from now on;
/// SIZE_MAX, as at the start, refuses none.
void refuse_allocations_above(std::size_t bytes);

/// The calls of any operator new so far, the failed ones included.
long allocation_count();

} // namespace odesearch

#endif
