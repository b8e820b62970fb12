// A scoring pool whose start fails part way ends the threads it started
// instead of ending the program.
#include <gtest/gtest.h>

#include <new>
#include <sstream>

#include "alloc_hook.h"
#include "io/data_file.h"
#include "scoring/scorer.h"
#include "scoring/scoring_pool.h"
#include "support.h"

using namespace odesearch;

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
        fail_allocation_after(n);
        try {
            ScoringPool pool(scorer, 4, comparison);
            fail_allocation_after(0);
            EXPECT_EQ(pool.threads(), 4);
            break;
        } catch (const std::bad_alloc &) {
            fail_allocation_after(0);
            failures++;
        }
    }
    // At least the room for the threads and the first two of them failed: the
    // second with the first one running.
    EXPECT_GE(failures, 3);
}
