// A scoring pool whose start fails part way ends the threads it started
// instead of ending the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include "io/data_file.h"
#include "scoring/scorer.h"
#include "scoring/scoring_pool.h"
#include "support.h"

using namespace odesearch;

namespace {

/// When above 0, the number of allocations left before one fails.
std::atomic<long> allocations_left{0};

} // namespace

// These replace the program's allocation functions, so malloc and free are
// their counterparts, whatever the compiler's check of pairs assumes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(size_t size)
{
    if (allocations_left.load() > 0 && allocations_left.fetch_sub(1) == 1)
        throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

TEST(ScoringPool, AnAllocationFailingWhileThreadsStartEndsThemAndIsThrown)
{
    const MeasuredData data = reference_measured();
    Random random;
    GPContext trees(random);
    const Scorer scorer(data.t_dane, data.y_dane, data.y_poc.data(), 2, trees);
    const Comparison comparison;

    // Fail the first allocation of the constructor, then the second, and so
    // on, until it gets through: every failure after a thread has started
    // would end the program if that thread were left running.
    int failures = 0;
    for (long n = 1; n < 1000; n++) {
        allocations_left = n;
        try {
            ScoringPool pool(scorer, 4, comparison);
            allocations_left = 0;
            EXPECT_EQ(pool.threads(), 4);
            break;
        } catch (const std::bad_alloc &) {
            allocations_left = 0;
            failures++;
        }
    }
    // At least the room for the threads and the first two of them failed: the
    // second with the first one running.
    EXPECT_GE(failures, 3);
}
