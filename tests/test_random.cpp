// The search's own random sequence against the C library's rand().
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "core/random.h"

using namespace odesearch;

namespace {

TEST(Random, YieldsWhatSrandAndRandYield)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the sequence is that of the GNU C library's rand()";
#else
    static_assert(RAND_MAX == Random::MAX, "rand() of the GNU C library tops out at 2^31 - 1");
    // 0 stands for 1 in both; seeds from 2^31 on go through the signed arithmetic of the seeding.
    const unsigned edges[] = {0u, 1u, 2u, 7u, 127773u, 127774u, 2147483646u, 2147483647u, 2147483648u,
                              4294967294u, UINT_MAX};
    for (unsigned seed : edges) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        Random random(seed);
        for (int i = 0; i < 100000; i++)
            ASSERT_EQ(random.rand(), std::rand()) << "draw " << i;
    }
    Random reseeded;
    for (unsigned seed = 3; seed < 4000000000u; seed += 39916801u) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        reseeded.seed(seed);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(reseeded.rand(), std::rand()) << "draw " << i;
    }
#endif
}

} // namespace
