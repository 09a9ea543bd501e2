/*
 * Runs whole refreshes against a fake now-playing library and checks the snapshot lines that come
 * out. A test fills a Harness with clients, drives it through refreshNow, then reads the last
 * line, the fake's call counts or the bridge's own state. The joins and the path handling are
 * internal to the gathering code, so they are exercised through these effects. A Harness keeps its
 * state between refreshes, which lets a test change one thing and refresh again.
 */
#include "bridge/gather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/entry.h"
#include "bridge/fake_mediaremote.h"

namespace bridge {
namespace {

using fakes::Duration;
using fakes::Harness;
using fakes::info;
using fakes::kTitle;
using foundation::Value;

// emit only schedules a refresh, so the clock has to move before the fake library's answers are
// delivered; with the order changed, there would be no queries to answer yet.
void refreshNow(Harness& h) {
  emit(h.bridge);
  h.clock.advance(Duration(60));
  h.mr.deliver();
}

TEST(GatherTest, ClientsAreListedUnderTheirParentApplicationWhenItIsNonEmpty) {
  Harness h;
  h.mr.add({.bundle = "tab1", .parent = "org.browser", .info = info({{kTitle, "One"}})});
  h.mr.active =
      h.mr.add({.bundle = "tab2", .parent = "org.browser", .info = info({{kTitle, "Two"}})});
  // An empty parent counts as no parent, so this client is listed under its own identifier.
  h.mr.add({.bundle = "com.own", .parent = "", .info = info({{kTitle, "Own"}})});
  refreshNow(h);
  const auto line = h.lastLine();
  EXPECT_EQ(line["active"], "org.browser");
  const auto players = h.lastPlayers();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players.at("org.browser")["title"], "One");  // same state: the first one stays
  EXPECT_EQ(players.at("com.own")["title"], "Own");
  // Both tabs are queried although they end up as one player: gathering makes an entry per client,
  // and entries with the same bundle are merged only in the snapshot step.
  EXPECT_EQ(h.mr.calls["infoForPlayer"], 3);

  // With the slot empty, bundleOf goes straight to the client's own identifier, so the two tabs no
  // longer share a name and three players are listed.
  h.bridge.mr.clientParent = nullptr;  // a library without parent identifiers
  refreshNow(h);
  EXPECT_EQ(h.lastLine()["active"], "tab2");
  EXPECT_EQ(h.lastPlayers().size(), 3u);
}

TEST(GatherTest, ClientsWithoutIdentifierAreSkippedAndUnresolvedPathsDropped) {
  Harness h;
  // The first two clients are skipped before a path is created for them. The third gets an entry,
  // but its path does not resolve, so the entry leaves the join without a path and the snapshot
  // omits it.
  h.mr.add({.info = info({{kTitle, "No id"}})});
  h.mr.add({.bundle = "", .parent = "", .info = info({{kTitle, "Empty id"}})});
  h.mr.add({.bundle = "com.gone", .resolves = false, .info = info({{kTitle, "Gone"}})});
  h.mr.add({.bundle = "com.here", .info = info({{kTitle, "Here"}}), .state = 1});
  refreshNow(h);
  const auto players = h.lastPlayers();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players.at("com.here")["state"], 1);
  EXPECT_EQ(h.mr.calls["infoForPlayer"], 1);  // only the resolved client was asked
  EXPECT_EQ(h.bridge.paths.size(), 1u);
}

TEST(GatherTest, InformationKeepsStringsFiniteNumbersDatesAndNonEmptyArtwork) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Value info;
    // Null means that the player is not expected in the line at all.
    nlohmann::json expected;  // the player object without "bundle" and "state"
  };
  // In the text case the title is 4095 bytes plus a three-byte character, which would straddle the
  // 4096-byte limit, so the cut falls back to 4095; the album of exactly 4096 bytes is kept whole.
  // In the last case three 0xFF bytes are 24 one bits, that is four base64 digits of value 63,
  // each written as "/".
  const Case cases[] = {
      {"nil information", Value(), nullptr},
      {"strings and numbers as given",
       info({{kTitle, "T"},
             {"kMRMediaRemoteNowPlayingInfoArtist", "A"},
             {"kMRMediaRemoteNowPlayingInfoAlbum", 7},
             {"kMRMediaRemoteNowPlayingInfoDuration", 212.5},
             {"kMRMediaRemoteNowPlayingInfoElapsedTime", 0.0},
             {"kMRMediaRemoteNowPlayingInfoPlaybackRate", 1.0},
             {"kMRMediaRemoteNowPlayingInfoArtworkIdentifier", "file:///a.png"},
             {"kMRMediaRemoteNowPlayingInfoTimestamp", foundation::Date{1765900000.25}}}),
       {{"title", "T"},
        {"artist", "A"},
        {"album", 7},
        {"duration", 212.5},
        {"elapsed", 0},
        {"rate", 1},
        {"artworkID", "file:///a.png"},
        {"timestamp", 1765900000.25}}},
      {"non-finite numbers, other types and a non-date timestamp dropped",
       info({{kTitle, "T"},
             {"kMRMediaRemoteNowPlayingInfoDuration", nan},
             {"kMRMediaRemoteNowPlayingInfoElapsedTime", inf},
             {"kMRMediaRemoteNowPlayingInfoPlaybackRate", -inf},
             {"kMRMediaRemoteNowPlayingInfoArtist", true},
             {"kMRMediaRemoteNowPlayingInfoAlbum", foundation::Bytes{1}},
             {"kMRMediaRemoteNowPlayingInfoTimestamp", 1765900000.25},
             {"kMRMediaRemoteNowPlayingInfoArtworkData", foundation::Bytes{}}}),
       {{"title", "T"}}},
      {"text beyond the bound, cut between two characters",
       info({{kTitle, std::string(4095, 't') + "\xE2\x82\xAC" + "more"},
             {"kMRMediaRemoteNowPlayingInfoAlbum", std::string(4096, 'a')}}),
       {{"title", std::string(4095, 't')}, {"album", std::string(4096, 'a')}}},
      {"artwork beyond the bound",
       info({{kTitle, "T"},
             {"kMRMediaRemoteNowPlayingInfoArtworkData",
              foundation::Bytes(mediaremote::kMaxArtworkBytes + 1)}}),
       {{"title", "T"}}},
      {"non-empty artwork",
       info({{kTitle, "T"},
             {"kMRMediaRemoteNowPlayingInfoArtworkData", foundation::Bytes{0xFF, 0xFF, 0xFF}}}),
       {{"title", "T"}, {"artwork", "////"}}},
  };
  for (const Case& c : cases) {
    // A new Harness for each case keeps the players and artwork of earlier cases out of this one.
    Harness h;
    h.mr.add({.bundle = "com.p", .info = c.info});
    refreshNow(h);
    const auto players = h.lastPlayers();
    if (c.expected.is_null()) {
      EXPECT_TRUE(players.empty()) << c.name;  // no title: not listed
      continue;
    }
    auto player = players.at("com.p");
    // These two fields do not come from the information answer, so they are removed before the
    // exact comparison, which also catches items that should have been dropped.
    player.erase("bundle");
    player.erase("state");
    EXPECT_EQ(player, c.expected) << c.name;
  }
}

TEST(GatherTest, ArtworkRequestGoesWithEveryInformationQuery) {
  Harness h;
  h.mr.add({.bundle = "com.a"});
  h.mr.add({.bundle = "com.b"});
  refreshNow(h);
  // Any non-null object will do, because the checks below compare identity. The fake's list grows
  // across refreshes: two clients in two refreshes give four requests, the first two without an
  // artwork request.
  h.bridge.artworkRequest = std::make_shared<int>(1);
  refreshNow(h);
  ASSERT_EQ(h.mr.requests.size(), 4u);
  EXPECT_FALSE(h.mr.requests[0] || h.mr.requests[1]);
  EXPECT_EQ(h.mr.requests[2], h.bridge.artworkRequest);
  EXPECT_EQ(h.mr.requests[3], h.bridge.artworkRequest);
}

// Silences one link of the query chain at a time. For the last two functions the player's join
// stays one leave short, so the outer join never finishes and no line is written.
TEST(GatherTest, CompletionThatNeverRunsLeavesLaterRefreshesUnaffected) {
  for (const char* function :
       {"getClient", "getClients", "resolvePath", "infoForPlayer", "stateForPlayer"}) {
    Harness h;
    h.mr.add({.bundle = "com.a", .info = info({{kTitle, "T"}})});
    h.mr.silent = {function};
    refreshNow(h);
    EXPECT_TRUE(h.lines.empty()) << function;
    // The flag is cleared when the refresh starts, before its first query, so it does not depend
    // on any answer.
    EXPECT_FALSE(h.bridge.pending) << function;
    h.mr.silent.clear();
    refreshNow(h);
    // Exactly one line shows that the second refresh finished and that the abandoned one did not
    // complete late.
    ASSERT_EQ(h.lines.size(), 1u) << function;
    EXPECT_EQ(h.lastPlayers().size(), 1u) << function;
  }
}

}  // namespace
}  // namespace bridge
