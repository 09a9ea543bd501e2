// The readiness decision, with a manual clock.
#include "platform/mediaremote/readiness_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/mediaremote/manual_clock.h"

namespace mediaremote {
namespace {

using std::chrono::milliseconds;

// Each row has its own clock and wait, so its time counts from its own listing. With
// kFirstAnswerWait at 500 ms, an unanswered player still holds readiness back at 499 ms and no
// longer does at 500 ms, because ready() compares with >=.
TEST(ReadinessWait, ReadyOnceTheListedPlayersAnsweredOrTheWaitPassed) {
  struct Row {
    const char* what;
    bool listed;
    milliseconds sinceListing;
    bool unanswered;  // a player the listing found has yet to answer its first reads
    bool ready;
  };
  const Row rows[] = {
      {"before the listing answers", false, milliseconds(0), false, false},
      {"listed, every player answered", true, milliseconds(0), false, true},
      {"listed, a player has not answered", true, milliseconds(0), true, false},
      {"just before the wait ends", true, kFirstAnswerWait - milliseconds(1), true, false},
      {"when the wait ends", true, kFirstAnswerWait, true, true},
      {"long after", true, kFirstAnswerWait * 10, true, true},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    ReadinessWait wait;
    // Without a deadline ready() is false even when no player is unanswered, which the first row
    // relies on.
    EXPECT_FALSE(wait.deadline()) << row.what;
    if (row.listed) {
      wait.listed(clock.steady());
      EXPECT_EQ(wait.deadline(), clock.steady() + kFirstAnswerWait) << row.what;
    }
    clock.advance(row.sinceListing);
    EXPECT_EQ(wait.ready(clock.steady(), row.unanswered), row.ready) << row.what;
  }
}

// take() swaps in an empty list before any waiter runs, so the loop walks a vector of its own and
// the second take() finds nothing. The waiters get null here, as they do when the registry went
// away first.
TEST(ReadinessWait, HandsOverTheWaitersOnce) {
  ReadinessWait wait;
  std::vector<int> ran;
  wait.add([&](const PlayerRegistry*) { ran.push_back(1); });
  wait.add([&](const PlayerRegistry*) { ran.push_back(2); });
  EXPECT_FALSE(wait.empty());
  for (auto& waiter : wait.take()) waiter(nullptr);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(wait.empty());
  EXPECT_TRUE(wait.take().empty());
}

}  // namespace
}  // namespace mediaremote
