// The position's re-read schedule, with a manual clock.
#include "platform/mediaremote/position_freshness.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/mediaremote/manual_clock.h"

namespace mediaremote {
namespace {

using foundation::Value;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PositionAge, DoublesWhileReadsConfirmTheProjectionAndResetsOtherwise) {
  struct Case {
    const char* what;
    seconds age;
    bool current;
    double last, rate, elapsed, read;
    seconds next;
  } cases[] = {
      {"playing, where projected", seconds(10), true, 10e6, 1.0, 10.0, 20.1e6, seconds(20)},
      {"doubling stops at the most", seconds(20), true, 10e6, 1.0, 20.0, 30e6, kPositionMaxAge},
      {"paused, still there", seconds(10), true, 10e6, 0.0, 10.0, 10e6, seconds(20)},
      {"twice the speed", seconds(10), true, 0, 2.0, 10.0, 20e6, seconds(20)},
      {"just within the drift", seconds(10), true, 0, 1.0, 10.0, 10.5e6, seconds(20)},
      {"just past the drift", seconds(10), true, 0, 1.0, 10.0, 10.5e6 + 1, kPositionMinAge},
      {"stalled (buffering)", seconds(30), true, 10e6, 1.0, 30.0, 12e6, kPositionMinAge},
      {"jumped ahead", seconds(30), true, 10e6, 1.0, 30.0, 80e6, kPositionMinAge},
      {"after a change", seconds(30), false, 10e6, 1.0, 30.0, 50e6, kPositionMinAge},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextPositionAge(c.age, c.current, c.last, c.rate, c.elapsed, c.read), c.next)
        << c.what;
}

// Whether the information may go out without a read, along a player's life: each row is one step
// (what happens after `after` on the clock) and the answer at the end of it.
TEST(PositionFreshness, GoodUntilItsAgeOrAChange) {
  enum Step { kRead, kSignal, kConfirm, kMove, kWait };
  struct Row {
    const char* what;
    Step step;
    milliseconds after;
    double value;  // the position read or signalled, in µs (for kRead, kSignal, kConfirm)
    bool fresh;
    seconds maxAge;
  };
  const std::vector<Row> rows = {
      {"never read", kWait, milliseconds(0), 0, false, kPositionMinAge},
      {"read now", kRead, milliseconds(0), 5e6, true, kPositionMinAge},
      {"just before its age", kWait, milliseconds(9999), 0, true, kPositionMinAge},
      {"at its age", kWait, milliseconds(1), 0, false, kPositionMinAge},
      {"a read where it projects (paused) doubles the age", kConfirm, milliseconds(0), 5e6, true,
       seconds(20)},
      {"then good for twice as long", kWait, milliseconds(19999), 0, true, seconds(20)},
      {"and no longer", kWait, milliseconds(1), 0, false, seconds(20)},
      {"read again", kRead, milliseconds(0), 5e6, true, seconds(20)},
      {"a change of track, rate or status", kMove, milliseconds(0), 0, false, seconds(20)},
      {"a read after a change starts short again", kConfirm, milliseconds(0), 5e6, true,
       kPositionMinAge},
      {"a seek is a position too", kSignal, milliseconds(500), 60e6, true, kPositionMinAge},
      {"a position before the start is shown, not projected", kSignal, milliseconds(0), -350000,
       false, kPositionMinAge},
  };
  ManualClock clock;
  PositionFreshness freshness;
  for (const Row& row : rows) {
    clock.advance(row.after);
    switch (row.step) {
      case kRead:
      case kSignal:
        EXPECT_TRUE(freshness.know(Value(row.value), clock.now())) << row.what;
        break;
      case kConfirm:
        // A read answered: confirmed against the last position (paused: rate 0), then taken.
        freshness.confirm(Value(row.value), 0, clock.now());
        EXPECT_TRUE(freshness.know(Value(row.value), clock.now())) << row.what;
        break;
      case kMove:
        freshness.moved();
        break;
      case kWait:
        break;
    }
    EXPECT_EQ(freshness.fresh(clock.steady()), row.fresh) << row.what;
    EXPECT_EQ(freshness.maxAge(), row.maxAge) << row.what;
  }
}

// A read is confirmed against the projection from the wall clock, as the information's readers
// make it; a read that fails or brings no number starts the schedule short again.
TEST(PositionFreshness, ConfirmationProjectsOnTheWallClock) {
  struct Row {
    const char* what;
    double wallJump;  // seconds the wall clock is set forward between the two reads
    Value read;
    seconds maxAge;
  };
  const Row rows[] = {
      {"where the wall clock projects it", 0, Value(15e6), seconds(20)},
      {"the wall clock was set forward: the timestamp is out of step", 3600, Value(15e6),
       kPositionMinAge},
      {"the read failed", 0, Value(), kPositionMinAge},
      {"the read brought no number", 0, Value(std::string("5")), kPositionMinAge},
  };
  for (const Row& row : rows) {
    ManualClock clock;
    PositionFreshness freshness;
    ASSERT_TRUE(freshness.know(Value(5e6), clock.now()));
    clock.advance(seconds(10));
    clock.setWall(clock.now().wall.sinceEpoch + row.wallJump);
    freshness.confirm(row.read, 1.0, clock.now());  // playing at normal speed
    EXPECT_EQ(freshness.maxAge(), row.maxAge) << row.what;
    // Anything but a number leaves the last position in place, no longer projecting.
    EXPECT_EQ(freshness.know(row.read, clock.now()), row.read.isNumber()) << row.what;
    EXPECT_EQ(*freshness.position().number(), row.read.number().value_or(5e6)) << row.what;
    EXPECT_EQ(freshness.fresh(clock.steady()), row.read.isNumber()) << row.what;
  }
}

}  // namespace
}  // namespace mediaremote
