// Command codes and options to MPRIS calls.
#include "platform/mediaremote/player_command.h"

#include <gtest/gtest.h>

#include <limits>

namespace mediaremote {
namespace {

using foundation::Map;
using foundation::Value;
using Args = MprisCall::Args;

// Builds an options map with one entry, so that each case differs from a working one in a single
// key or value.
Value option(std::string_view key, Value v) {
  return Value(Map{{std::string(key), std::move(v)}});
}

TEST(PlayerCommand, CodesMapToMethods) {
  struct Case {
    std::int32_t code;
    Value options;
    const char* member;  // null: no call
    Args args;
    std::int64_t micros;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each row is one call of mprisCallFor. Position 0.0000004 s is 0.4 µs, which rounds to 0 and is
  // still a call. Code 24 with a skip interval fails because its own key is missing, and 1e300,
  // although finite, fails on the range limit.
  const Case cases[] = {
      {0, Value(), "Play", Args::kNone, 0},
      {1, Value(), "Pause", Args::kNone, 0},
      {2, Value(), "PlayPause", Args::kNone, 0},
      {3, Value(), "Stop", Args::kNone, 0},
      {4, Value(), "Next", Args::kNone, 0},
      {5, Value(), "Previous", Args::kNone, 0},
      {17, option(kOptionSkipInterval, 15.0), "Seek", Args::kOffset, 15000000},
      {18, option(kOptionSkipInterval, 15.0), "Seek", Args::kOffset, -15000000},
      {18, option(kOptionSkipInterval, std::int64_t{30}), "Seek", Args::kOffset, -30000000},
      {24, option(kOptionPlaybackPosition, 93.5), "SetPosition", Args::kTrackAndPosition, 93500000},
      {24, option(kOptionPlaybackPosition, 0.0000004), "SetPosition", Args::kTrackAndPosition, 0},
      // Options with a code that takes none are ignored; codes without MPRIS meaning do nothing.
      {2, option(kOptionPlaybackPosition, 9.0), "PlayPause", Args::kNone, 0},
      {6, Value(), nullptr, Args::kNone, 0},
      {-1, Value(), nullptr, Args::kNone, 0},
      {25, Value(), nullptr, Args::kNone, 0},
      // Missing, mistyped or unusable option values send nothing.
      {17, Value(), nullptr, Args::kNone, 0},
      {24, option(kOptionSkipInterval, 3.0), nullptr, Args::kNone, 0},
      {24, option(kOptionPlaybackPosition, "93.5"), nullptr, Args::kNone, 0},
      {17, option(kOptionSkipInterval, inf), nullptr, Args::kNone, 0},
      {24, option(kOptionPlaybackPosition, std::numeric_limits<double>::quiet_NaN()), nullptr,
       Args::kNone, 0},
      {24, option(kOptionPlaybackPosition, 1e300), nullptr, Args::kNone, 0},
  };
  for (const auto& c : cases) {
    auto call = mprisCallFor(c.code, c.options);
    // A null member means that no call is expected, and there is then nothing to compare further.
    if (!c.member) {
      EXPECT_FALSE(call) << c.code;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(call) << c.code;
    EXPECT_EQ(call->member, c.member) << c.code;
    EXPECT_EQ(call->args, c.args) << c.code;
    EXPECT_EQ(call->micros, c.micros) << c.code;
  }
}

// Covers a usable id, an empty one, one of the wrong type, and metadata that is no map at all; the
// last three have to give nothing, because SetPosition must name a track.
TEST(PlayerCommand, TrackIdComesFromMetadata) {
  EXPECT_EQ(trackIdOf(Value(Map{{"mpris:trackid", "/track/1"}})), "/track/1");
  EXPECT_FALSE(trackIdOf(Value(Map{{"mpris:trackid", ""}})));
  EXPECT_FALSE(trackIdOf(Value(Map{{"mpris:trackid", std::int64_t{1}}})));
  EXPECT_FALSE(trackIdOf(Value()));
}

}  // namespace
}  // namespace mediaremote
