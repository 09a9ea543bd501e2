// Reads in flight and the position wait, with a manual clock.
#include "platform/mediaremote/reads_in_flight.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/mediaremote/manual_clock.h"

namespace mediaremote {
namespace {

using std::chrono::milliseconds;
using Kind = ReadsInFlight::Kind;

// One read of each kind at a time; changes announced meanwhile cost one more read, not one each.
TEST(ReadsInFlight, OneAtATimeAndOneMoreForChangesMeanwhile) {
  ReadsInFlight reads;
  EXPECT_TRUE(reads.start(Kind::kProperties));
  EXPECT_FALSE(reads.start(Kind::kProperties));
  EXPECT_FALSE(reads.start(Kind::kProperties));
  EXPECT_TRUE(reads.start(Kind::kRoot)) << "the kinds are apart";
  EXPECT_TRUE(reads.finish(Kind::kProperties)) << "changes came meanwhile: read again";
  EXPECT_TRUE(reads.start(Kind::kProperties));
  EXPECT_FALSE(reads.finish(Kind::kProperties)) << "nothing came meanwhile";
  EXPECT_FALSE(reads.finish(Kind::kRoot));
  EXPECT_TRUE(reads.start(Kind::kRoot));
}

// The information answers wait for a position read at most kPositionWait; then they go out with
// the position last read while the read stays outstanding. Each row is one step at `after` on the
// clock and what holds at the end of it.
TEST(ReadsInFlight, PositionWaitEndsAtItsDeadline) {
  enum Step { kAsk, kAnswer, kCheck };
  struct Row {
    const char* what;
    Step step;
    milliseconds after;
    bool cut;  // kCheck: the wait ended at this check
    bool reading, late;
    std::optional<milliseconds> dueIn;  // from the clock's time at the end of the row
  };
  const Row rows[] = {
      {"nothing asked", kCheck, milliseconds(0), false, false, false, std::nullopt},
      {"asked", kAsk, milliseconds(0), false, true, false, kPositionWait},
      {"just before the deadline", kCheck, kPositionWait - milliseconds(1), false, true, false,
       milliseconds(1)},
      {"at the deadline", kCheck, milliseconds(1), true, true, true, std::nullopt},
      {"the wait ends once", kCheck, milliseconds(50), false, true, true, std::nullopt},
      {"the late answer", kAnswer, milliseconds(400), false, false, false, std::nullopt},
      {"asked again", kAsk, milliseconds(10), false, true, false, kPositionWait},
      {"answered in time", kAnswer, milliseconds(30), false, false, false, std::nullopt},
      {"nothing left to cut", kCheck, kPositionWait, false, false, false, std::nullopt},
  };
  ManualClock clock;
  ReadsInFlight reads;
  for (const Row& row : rows) {
    clock.advance(row.after);
    bool cut = false;
    switch (row.step) {
      case kAsk:
        reads.askPosition(clock.steady());
        break;
      case kAnswer:
        reads.positionAnswered();
        break;
      case kCheck:
        cut = reads.cutPositionWait(clock.steady());
        break;
    }
    EXPECT_EQ(cut, row.cut) << row.what;
    EXPECT_EQ(reads.readingPosition(), row.reading) << row.what;
    EXPECT_EQ(reads.positionLate(), row.late) << row.what;
    std::optional<milliseconds> dueIn;
    if (auto due = reads.positionDue())
      dueIn = std::chrono::duration_cast<milliseconds>(*due - clock.steady());
    EXPECT_EQ(dueIn, row.dueIn) << row.what;
  }
}

}  // namespace
}  // namespace mediaremote
