// Cases that each need a fresh process: any case after the first in one
// process fails. Run whole, the program must still pass; a failing case must
// still fail the whole run.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int cases_here = 0;

TEST(FreshProcess, First) { EXPECT_EQ(++cases_here, 1); }
TEST(FreshProcess, Second) { EXPECT_EQ(++cases_here, 1); }

TEST(FreshProcess, FailsWhenAsked) {
  EXPECT_EQ(++cases_here, 1);
  EXPECT_EQ(std::getenv("PROCESS_PER_CASE_FAIL"), nullptr) << "asked to fail";
}

class Numbered : public ::testing::TestWithParam<int> {};
TEST_P(Numbered, Alone) { EXPECT_EQ(++cases_here, 1) << GetParam(); }
INSTANTIATE_TEST_SUITE_P(Two, Numbered, ::testing::Values(1, 2));

TEST(FreshProcess, DISABLED_NotRun) { FAIL() << "a disabled case ran"; }

}  // namespace
