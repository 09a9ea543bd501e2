/*
 * Registers blocks on a notification centre, posts names and checks what the blocks recorded.
 * Tests that post use a local centre, since observers are never removed and the shared one would
 * keep blocks referring to dead locals.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace foundation {
namespace {

TEST(NotificationCenterTest, PostRunsOnlyMatchingObserversInOrder) {
  NotificationCenter center;
  std::vector<std::string> ran;
  center.addObserver("a", [&] { ran.push_back("a1"); });
  center.addObserver("b", [&] { ran.push_back("b"); });
  center.addObserver("a", [&] { ran.push_back("a2"); });
  center.post("a");
  center.post("nobody");
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a2"}));
}

TEST(NotificationCenterTest, BlockRunsOnPostingThreadAndMayPostAgain) {
  NotificationCenter center;
  std::thread::id ranOn;
  int inner = 0;
  center.addObserver("outer", [&] {
    ranOn = std::this_thread::get_id();
    // Posting from inside a block would deadlock if post() still held its mutex while running
    // blocks.
    center.post("inner");
    center.addObserver("outer", [&] { inner += 100; });
  });
  center.addObserver("inner", [&] { ++inner; });
  std::thread poster([&] { center.post("outer"); });
  // Taken before join(), after which get_id() no longer names the thread.
  const auto posterId = poster.get_id();
  poster.join();
  EXPECT_EQ(ranOn, posterId);
  EXPECT_EQ(inner, 1);  // the observer added during the post waits for the next post
}

TEST(NotificationCenterTest, DefaultCenterIsOneInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace foundation
