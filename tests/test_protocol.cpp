// The messages of odesearch_mpi's processes: a size that MPI's int count
// cannot hold must never reach MPI truncated.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol.h"

using namespace odesearch;

TEST(Protocol, AMessageCountsItsBytesOnlyWhileAnIntHoldsThem)
{
    struct Case {
        size_t size;
        std::optional<int> count;
    };
    const size_t int_max = INT_MAX;
    const std::vector<Case> cases = {
        {0, 0},
        {1, 1},
        {int_max, INT_MAX},
        {int_max + 1, std::nullopt},
        // Sizes that a cast to int would turn into -1, 0 and 5.
        {UINT_MAX, std::nullopt},
        {size_t{1} << 32, std::nullopt},
        {(size_t{1} << 32) + 5, std::nullopt},
        {SIZE_MAX, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(message_count(c.size), c.count);
    }
}
