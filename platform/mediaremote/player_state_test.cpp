// What a player said, taken in: the rate its position is projected at, and when it is introduced.
#include "platform/mediaremote/player_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/mediaremote/notifications.h"

namespace mediaremote {
namespace {

using foundation::Value;

// Each row sets the status and Rate directly, without takeStatus() or takeTrack(), so only the
// choice made in positionRate() is tested.
TEST(PlayerState, PositionMovesAtItsRateOnlyWhilePlaying) {
  struct Row {
    const char* what;
    const char* status;
    Value rate;  // nil: the player sent none
    double expected;
  };
  const Row rows[] = {
      {"playing, no rate", "Playing", Value(), 1.0},
      {"playing at twice the speed", "Playing", Value(2.0), 2.0},
      {"playing, rate as an integer", "Playing", Value(std::int64_t{1}), 1.0},
      {"playing, rate not a number", "Playing", Value(std::string("fast")), 1.0},
      {"playing, rate NaN", "Playing", Value(std::numeric_limits<double>::quiet_NaN()), 1.0},
      {"playing, rate infinite", "Playing", Value(std::numeric_limits<double>::infinity()), 1.0},
      {"paused at twice the speed", "Paused", Value(2.0), 0.0},
      {"stopped", "Stopped", Value(), 0.0},
  };
  for (const Row& row : rows) {
    PlayerState said;
    said.status = row.status;
    // A nil rate leaves the key out of the map, so those rows take the path where the lookup finds
    // nothing.
    if (!row.rate.isNil()) said.properties.insert_or_assign("Rate", row.rate);
    // Exact comparison of doubles works here because the rate is returned as stored or as a
    // constant, with no arithmetic on it.
    EXPECT_EQ(said.positionRate(), row.expected) << row.what;
  }
}

// Both players share one counter, as their places can only be compared when drawn from the same
// sequence.
TEST(PlayerState, IntroducedWhenBothFirstReadsAnsweredAndPlayStartsAreOrdered) {
  std::uint64_t playCounter = 0;
  PlayerState first, second;
  EXPECT_EQ(first.takeStatus("Playing", playCounter), kStatusChanged);
  EXPECT_EQ(first.takeStatus("Playing", playCounter), 0u) << "no change, no new place";
  EXPECT_EQ(second.takeStatus("Paused", playCounter), kStatusChanged);
  EXPECT_EQ(second.playingSince, 0u);
  // The repeated "Playing" of the first player took no place and "Paused" takes none, so the
  // counter goes from 1 to 2 here.
  EXPECT_EQ(second.takeStatus("Playing", playCounter), kStatusChanged);
  EXPECT_GT(second.playingSince, first.playingSince);

  EXPECT_EQ(first.firstAnswer(), 0u) << "one of two first reads";
  EXPECT_FALSE(first.introduced());
  EXPECT_EQ(first.firstAnswer(), kPlayersChanged | kInfoChanged | kStatusChanged)
      << "introduced while playing";
  EXPECT_TRUE(first.introduced());
  EXPECT_EQ(first.firstAnswer(), 0u) << "introduced once";

  PlayerState paused;
  paused.status = "Paused";
  // Stands for a player with one read already answered, so the next answer introduces it. Not
  // playing, it reports no kStatusChanged.
  paused.firstAnswers = 1;
  EXPECT_EQ(paused.firstAnswer(), kPlayersChanged | kInfoChanged);
}

// The steps build on each other: each takeRoot() is compared with the entry the previous one left.
TEST(PlayerState, ParentApplicationChangesAreReportedOnceIntroduced) {
  PlayerState said;
  const Value entry(foundation::Map{{"DesktopEntry", Value(std::string("vlc"))}});
  EXPECT_EQ(said.takeRoot(entry), 0u) << "not introduced yet";
  EXPECT_EQ(said.desktopEntry, "vlc");
  said.firstAnswers = 0;
  EXPECT_EQ(said.takeRoot(entry), 0u) << "unchanged";
  EXPECT_EQ(said.takeRoot(Value(foundation::Map{})), kClientChanged) << "the entry went away";
  EXPECT_EQ(said.desktopEntry, "");
  // At 256 bytes this is one over the limit, so it is taken as empty. The entry is already empty
  // from the step before, hence no change is reported.
  const Value tooLong(foundation::Map{{"DesktopEntry", Value(std::string(256, 'a'))}});
  EXPECT_EQ(said.takeRoot(tooLong), 0u) << "a name no desktop file can have names nothing";
  EXPECT_EQ(said.desktopEntry, "");
}

}  // namespace
}  // namespace mediaremote
