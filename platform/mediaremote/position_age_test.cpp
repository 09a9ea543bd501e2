/*
 * Checks how long a position read may be relied on before the next one: nextPositionAge doubles
 * the age when a read lands where the last one projected, up to a limit, and otherwise falls back
 * to the minimum.
 */
#include <gtest/gtest.h>

#include "platform/mediaremote/player_registry.h"

namespace mediaremote {
namespace {

using std::chrono::seconds;

TEST(PositionAge, DoublesWhileReadsConfirmTheProjectionAndResetsOtherwise) {
  struct Case {
    const char* what;
    seconds age;
    bool current;
    // Positions are in microseconds and elapsed in seconds: in the first row 10e6 + 10 * 1.0 * 1e6
    // projects 20e6, and the read is 0.1e6 off, within the allowed drift.
    double last, rate, elapsed, read;
    seconds next;
  } cases[] = {
      {"playing, where projected", seconds(10), true, 10e6, 1.0, 10.0, 20.1e6, seconds(20)},
      {"doubling stops at the most", seconds(20), true, 10e6, 1.0, 20.0, 30e6, kPositionMaxAge},
      {"paused, still there", seconds(10), true, 10e6, 0.0, 10.0, 10e6, seconds(20)},
      {"twice the speed", seconds(10), true, 0, 2.0, 10.0, 20e6, seconds(20)},
      {"stalled (buffering)", seconds(30), true, 10e6, 1.0, 30.0, 12e6, kPositionMinAge},
      {"jumped ahead", seconds(30), true, 10e6, 1.0, 30.0, 80e6, kPositionMinAge},
      {"after a change", seconds(30), false, 10e6, 1.0, 30.0, 50e6, kPositionMinAge},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextPositionAge(c.age, c.current, c.last, c.rate, c.elapsed, c.read), c.next)
        << c.what;
}

}  // namespace
}  // namespace mediaremote
