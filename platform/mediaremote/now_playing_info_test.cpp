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
  ASSERT_EQ(info.size(), expected.size());
  for (const auto& [key, value] : expected) {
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
    const Value all(std::move(info));
    const Value& got = all[c.infoKey];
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

TEST(NowPlayingInfo, NothingReadStillCarriesTheTimestamp) {
  Map info = infoFromPlayerProperties(Value(), Date{5});
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(*info[std::string(kInfoTimestamp)].date(), Date{5});
}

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
