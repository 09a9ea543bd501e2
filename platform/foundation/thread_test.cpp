/*
 * Checks that work handed over by a detached thread, and the ticks of a repeating timer, run on
 * the main dispatch queue, which the tests serve through runMainUntil with a time limit.
 */
#include "platform/foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/queue.h"
#include "platform/foundation/run_loop.h"

namespace foundation {
namespace {

TEST(ThreadTest, DetachedBodyHandsWorkToTheMainQueue) {
  std::atomic<bool> ranOnMain{false};
  ASSERT_TRUE(detachThread([&] {
    dispatch::mainQueue().async([&] { ranOnMain = dispatch::mainQueue().isCurrent(); });
  }));
  EXPECT_TRUE(dispatch::runMainUntil([&] { return ranOnMain.load(); }, std::chrono::seconds(5)));
}

TEST(RunLoopTest, RepeatingTimerFiresOnTheMainQueueUntilDestroyed) {
  int ticks = 0;
  bool onMain = true;
  {
    RepeatingTimer timer(std::chrono::milliseconds(5), [&] {
      ++ticks;
      onMain = onMain && dispatch::mainQueue().isCurrent();
    });
    EXPECT_TRUE(dispatch::runMainUntil([&] { return ticks >= 3; }, std::chrono::seconds(5)));
  }
  const int seen = ticks;
  // The condition never holds, so this spends 30 ms, several 5 ms intervals, giving a surviving
  // timer the chance to raise ticks.
  dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(ticks, seen);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace foundation
