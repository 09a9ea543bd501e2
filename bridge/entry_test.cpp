#include "bridge/entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "bridge/commands.h"
#include "bridge/fake_mediaremote.h"
#include "bridge/gather.h"

namespace bridge {
namespace {

using fakes::Duration;
using fakes::Harness;

TEST(EmitTest, BurstWithinTheDelayIsOneRefresh) {
  Harness h;
  emit(h.bridge);
  h.clock.advance(Duration(10));
  emit(h.bridge);
  h.clock.advance(Duration(49));
  emit(h.bridge);
  EXPECT_EQ(h.clock.scheduled(), 1u);
  EXPECT_EQ(h.mr.calls["getClient"], 0);
  h.clock.advance(Duration(1));  // 60 ms after the first trigger
  EXPECT_EQ(h.mr.calls["getClient"], 1);
  EXPECT_FALSE(h.bridge.pending);
  h.mr.deliver();
  h.clock.advance(Duration(500));
  EXPECT_EQ(h.mr.calls["getClient"], 1);
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0], "{\"active\":\"\",\"players\":[]}\n");
}

TEST(EmitTest, TriggerAfterTheRefreshStartedSchedulesAnotherThatOverlaps) {
  Harness h;
  h.mr.add({.bundle = "com.a", .info = fakes::info({{fakes::kTitle, "Song"}})});
  emit(h.bridge);
  h.clock.advance(Duration(60));  // first refresh started; its answers are still out
  emit(h.bridge);
  EXPECT_TRUE(h.bridge.pending);
  h.clock.advance(Duration(60));
  EXPECT_EQ(h.mr.calls["getClient"], 2);
  h.mr.deliver();
  ASSERT_EQ(h.lines.size(), 2u);  // each refresh writes its own line
  EXPECT_EQ(h.lines[0], h.lines[1]);
  EXPECT_EQ(h.bridge.paths.count("com.a"), 1u);
}

TEST(EmitTest, TimerTickRefreshesAtOnceUnlessARefreshIsScheduled) {
  Harness h;
  timerTick(h.bridge);
  EXPECT_EQ(h.mr.calls["getClient"], 1);
  EXPECT_EQ(h.clock.scheduled(), 0u);
  emit(h.bridge);
  timerTick(h.bridge);  // the scheduled refresh serves for the tick
  EXPECT_EQ(h.mr.calls["getClient"], 1);
  h.clock.advance(Duration(60));
  EXPECT_EQ(h.mr.calls["getClient"], 2);
  h.mr.deliver();
  EXPECT_EQ(h.lines.size(), 2u);
}

#ifdef VT_QUEUE_CHECKS
// The tests run on the main queue (test_main.cpp); a step called from any other thread ends the
// process.
TEST(QueueCheckDeathTest, StepsOffTheMainQueueEndTheProcess) {
  Harness h;
  const std::pair<std::string, std::function<void()>> steps[] = {
      {"emit", [&] { emit(h.bridge); }},
      {"refresh", [&] { refresh(h.bridge); }},
      {"perform", [&] { perform(h.bridge, EmitRequest{}); }},
  };
  for (const auto& [name, step] : steps)
    EXPECT_DEATH(std::thread(step).join(), name + " must run on queue \"main\"");
}
#endif

}  // namespace
}  // namespace bridge
