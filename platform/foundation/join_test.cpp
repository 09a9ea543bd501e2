#include "platform/foundation/join.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(JoinTest, RunsOnceAfterTheLastAnswerOfAnArmedJoin) {
  int runs = 0;
  Join join([&] { ++runs; });
  join.enter();
  join.leave();  // answered at once, before the second answer was asked for
  join.enter();
  EXPECT_EQ(runs, 0);
  join.arm();
  EXPECT_EQ(runs, 0);
  join.leave();
  EXPECT_EQ(runs, 1);

  Join empty([&] { ++runs; });
  empty.arm();  // nothing to wait for
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace foundation
