// Player properties to now-playing information, including the odd values players send.
#include "platform/mediaremote/now_playing_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mediaremote {
namespace {

using foundation::Array;
using foundation::Date;
using foundation::Map;
using foundation::Value;

// Puts `metadata` under "Metadata" beside the other properties, the shape infoFromPlayerProperties
// reads. `rest` is taken by value, so a caller's map is left as it was. emplace does not replace,
// so a "Metadata" entry already in `rest` would win over the argument.
Value props(Map metadata, Map rest = {}) {
  rest.emplace("Metadata", Value(std::move(metadata)));
  return Value(std::move(rest));
}

TEST(NowPlayingInfo, MapsAWellFormedPlayer) {
  Value p =
      props({{"xesam:title", "Song"},
             {"xesam:artist", Value(Array{"A", "B"})},
             {"xesam:album", "Album"},
             {"mpris:artUrl", "file:///art.png"},
             {"mpris:length", std::int64_t{180000000}},
             {"mpris:trackid", "/track/1"}},
            {{"Position", std::int64_t{93500000}}, {"Rate", 1.0}, {"PlaybackStatus", "Playing"}});
  // The microsecond values are divided by 1e6: a length of 180000000 becomes 180.0 and a position
  // of 93500000 becomes 93.5. The track id has no row in the table, and the status only steers the
  // rate, so neither gets a key of its own.
  Map info = infoFromPlayerProperties(p, Date{1700000000.5});
  Map expected{
      {std::string(kInfoTitle), "Song"},
      {std::string(kInfoArtist), "A, B"},
      {std::string(kInfoAlbum), "Album"},
      {std::string(kInfoArtworkIdentifier), "file:///art.png"},
      {std::string(kInfoDuration), 180.0},
      {std::string(kInfoElapsedTime), 93.5},
      {std::string(kInfoPlaybackRate), 1.0},
      {std::string(kInfoTimestamp), Date{1700000000.5}},
  };
  // The loop below looks up expected keys only; the size check is what catches an extra one.
  ASSERT_EQ(info.size(), expected.size());
  for (const auto& [key, value] : expected) {
    // This has to come before info[key], which would insert a nil value for a missing key and
    // leave no string, real or date to dereference.
    ASSERT_EQ(info.count(key), 1u) << key;
    if (value.string()) {
      EXPECT_EQ(*info[key].string(), *value.string()) << key;
    }
    if (value.real()) {
      EXPECT_EQ(*info[key].real(), *value.real()) << key;
    }
    if (value.date()) {
      EXPECT_EQ(*info[key].date(), *value.date()) << key;
    }
  }
}

// Each case sends a single metadata key through the table and looks at the one information key it
// feeds.
TEST(NowPlayingInfo, OddValuesArePassedOnOrLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    const char* key;
    Value value;
    std::string_view infoKey;
    Value expected;  // nil: the key is left out
  };
  const Case cases[] = {
      {"numeric title (x)", "xesam:title", std::int64_t{42}, kInfoTitle, std::int64_t{42}},
      {"numeric title (d)", "xesam:title", 4.5, kInfoTitle, 4.5},
      {"empty title", "xesam:title", "", kInfoTitle, ""},
      {"boolean title", "xesam:title", true, kInfoTitle, Value()},
      {"NaN length", "mpris:length", nan, kInfoDuration, nan},
      {"length as text", "mpris:length", "180", kInfoDuration, Value()},
      {"one plain artist", "xesam:artist", "Solo", kInfoArtist, "Solo"},
      {"no artists", "xesam:artist", Value(Array{}), kInfoArtist, Value()},
      {"artists and junk", "xesam:artist", Value(Array{"A", std::int64_t{7}, "B"}), kInfoArtist,
       "A, B"},
      {"art URL not text", "mpris:artUrl", Value(Array{"x"}), kInfoArtworkIdentifier, Value()},
  };
  for (const auto& c : cases) {
    Map info = infoFromPlayerProperties(props({{c.key, c.value}}), Date{1});
    // Held as a const Value, the map answers a missing key with nil, where Map's own operator[]
    // would insert one.
    const Value all(std::move(info));
    const Value& got = all[c.infoKey];
    // The order of the branches matters. Nil comes first because it has no content to compare, and
    // NaN comes before the plain comparisons because it equals nothing, itself included. The
    // integer branch shows that a title of 42 keeps its kind and is not turned into a double.
    if (c.expected.isNil()) {
      EXPECT_TRUE(got.isNil()) << c.what;
    } else if (c.expected.real() && std::isnan(*c.expected.real())) {
      ASSERT_TRUE(got.real()) << c.what;
      EXPECT_TRUE(std::isnan(*got.real())) << c.what;
    } else if (c.expected.string()) {
      ASSERT_TRUE(got.string()) << c.what;
      EXPECT_EQ(*got.string(), *c.expected.string()) << c.what;
    } else if (c.expected.integer()) {
      ASSERT_TRUE(got.integer()) << c.what;
      EXPECT_EQ(*got.integer(), *c.expected.integer()) << c.what;
    } else {
      ASSERT_TRUE(got.real()) << c.what;
      EXPECT_EQ(*got.real(), *c.expected.real()) << c.what;
    }
  }
}

// What the information says about motion: the rate is how fast the position moves now, and the
// position never lies before the start.
TEST(NowPlayingInfo, RateFollowsThePlaybackStatusAndPositionIsNeverNegative) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Map properties;
    Value rate;     // nil: no rate; NaN: NaN
    Value elapsed;  // the same
  };
  // A Rate that is text is dropped by its converter, so the playing default of 1.0 fills the gap.
  // A NaN Rate is a number and takes the entry, so the default leaves it alone, while paused
  // overwrites it with 0.0. For positions, -347000 gives -0.347 and is raised to 0.0; NaN fails
  // the `<= 0` test and passes through.
  const Case cases[] = {
      {"playing", {{"PlaybackStatus", "Playing"}, {"Rate", 2.0}}, 2.0, Value()},
      {"paused", {{"PlaybackStatus", "Paused"}, {"Rate", 1.0}}, 0.0, Value()},
      {"stopped", {{"PlaybackStatus", "Stopped"}, {"Rate", 1.0}}, 0.0, Value()},
      {"paused, no Rate", {{"PlaybackStatus", "Paused"}}, 0.0, Value()},
      {"playing, no Rate", {{"PlaybackStatus", "Playing"}}, 1.0, Value()},
      {"playing, Rate not a number",
       {{"PlaybackStatus", "Playing"}, {"Rate", "fast"}},
       1.0,
       Value()},
      {"no status", {{"Rate", 1.5}}, 1.5, Value()},
      {"unknown status", {{"PlaybackStatus", "Buffering"}, {"Rate", 1.0}}, 1.0, Value()},
      {"status not text", {{"PlaybackStatus", std::int64_t{2}}, {"Rate", 1.0}}, 1.0, Value()},
      {"playing, NaN Rate", {{"PlaybackStatus", "Playing"}, {"Rate", nan}}, nan, Value()},
      {"paused, NaN Rate", {{"PlaybackStatus", "Paused"}, {"Rate", nan}}, 0.0, Value()},
      {"position", {{"Position", std::int64_t{1500000}}}, Value(), 1.5},
      {"position at the start", {{"Position", std::int64_t{0}}}, Value(), 0.0},
      {"position after a wrap", {{"Position", std::int64_t{-347000}}}, Value(), 0.0},
      {"negative real position", {{"Position", -1e-9}}, Value(), 0.0},
      {"negative zero position", {{"Position", -0.0}}, Value(), 0.0},
      {"NaN position", {{"Position", nan}}, Value(), nan},
  };
  auto expectNumber = [](const Value& got, const Value& expected, const char* what) {
    if (expected.isNil()) {
      EXPECT_TRUE(got.isNil()) << what;
      return;
    }
    // ASSERT_TRUE returns from this lambda only, so the dereferences below are skipped for a
    // missing number and the loop still goes on to the next case.
    ASSERT_TRUE(got.real()) << what;
    if (std::isnan(*expected.real()))
      EXPECT_TRUE(std::isnan(*got.real())) << what;
    else
      EXPECT_EQ(*got.real(), *expected.real()) << what;
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so only the sign bit shows that a negative zero
    // became a plain one. The NaN cases pass here too, and so must come through with the sign
    // clear.
    EXPECT_FALSE(std::signbit(*got.real())) << what;
  };
  for (const auto& c : cases) {
    // Both keys are checked for every case, so a case about the position also shows that no rate
    // appears without a status or a Rate, and the other way round.
    const Value info(infoFromPlayerProperties(props({}, c.properties), Date{1}));
    expectNumber(info[kInfoPlaybackRate], c.rate, c.what);
    expectNumber(info[kInfoElapsedTime], c.elapsed, c.what);
  }
}

// Looking up a key in a nil value gives nil, every converter declines nil, and a nil status counts
// as unknown, so no rate is added either.
TEST(NowPlayingInfo, NothingReadStillCarriesTheTimestamp) {
  Map info = infoFromPlayerProperties(Value(), Date{5});
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(*info[std::string(kInfoTimestamp)].date(), Date{5});
}

// Words match exactly, case included. The integer 1 has the same number as kStatePlaying but is
// not a string, so it is unknown as well.
TEST(NowPlayingInfo, StateCodes) {
  EXPECT_EQ(playbackStateCode("Playing"), kStatePlaying);
  EXPECT_EQ(playbackStateCode("Paused"), kStatePaused);
  EXPECT_EQ(playbackStateCode("Stopped"), kStateStopped);
  EXPECT_EQ(playbackStateCode("playing"), kStateUnknown);
  EXPECT_EQ(playbackStateCode(Value()), kStateUnknown);
  EXPECT_EQ(playbackStateCode(std::int64_t{1}), kStateUnknown);
}

}  // namespace
}  // namespace mediaremote
