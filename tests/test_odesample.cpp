#include <gtest/gtest.h>

#include "support.h"

TEST(Odesample, Prints401Lines)
{
    const ProcessResult r = run_program(ODESAMPLE_BIN, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 401);
}
