/*
 * Drives assembleSnapshot() with hand-made entries and reads back what it leaves behind: the JSON
 * line, the path map and the artwork memories. A table covers which entry of a bundle is listed
 * and when its artwork goes out, and the tests after it pin down the exact text of the line,
 * artwork bytes that change under one identity, and the empty refresh. The last test goes through
 * the whole bridge with fakes, because taking back a waiting line happens in finishRefresh() and
 * not in the assembly. The artwork memories carry over from one refresh to the next, so the order
 * of refreshes matters wherever a test makes several.
 */
#include "bridge/snapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>

#include "bridge/entry.h"
#include "bridge/fake_mediaremote.h"

namespace bridge {
namespace {

using foundation::Value;

// The few properties that the choice and artwork rules look at. The table fills them by position,
// so the member order matters: {"b", "T", 1, "art-1", 3} is bundle, title, state, artwork
// identifier and three bytes of artwork.
struct EntryShape {
  std::string bundle{};
  Value title{};
  std::uint32_t state = 0;
  Value artworkId{};
  std::size_t artBytes = 0;
  bool resolved = true;
};

PlayerEntry makeEntry(const EntryShape& shape) {
  PlayerEntry entry;
  entry.bundle = shape.bundle;
  // Without a path the entry does not qualify, whatever its title. Each call allocates a path
  // object of its own, even for equal bundles.
  if (shape.resolved) entry.path = std::make_shared<std::string>(shape.bundle);
  entry.info[kTitleRow] = shape.title;
  entry.info[kArtworkIdRow] = shape.artworkId;
  entry.state = shape.state;
  // Zero leaves the artwork nil, which is different from artwork of length zero: the assembly then
  // skips the artwork step and leaves the remembered identity alone.
  if (shape.artBytes) entry.art = foundation::Bytes(shape.artBytes, 0xAB);
  return entry;
}

// One refresh: the entries going in, the artwork identities remembered before it, and what must be
// listed, sent and remembered after it. Identities are written out as identifier, title and
// length, so "|T|4" is four bytes without an identifier.
struct Case {
  const char* name = "";
  std::vector<EntryShape> entries{};
  ArtMemory sentBefore{};
  std::map<std::string, std::string> listed{};  // bundle -> title text in the line
  std::set<std::string> artworkSent{};
  ArtMemory sentAfter{};
};

TEST(SnapshotTest, EntryChoiceAndArtworkRules) {
  // In the empty title case, "k" has no artwork this time but stays listed, so its identity
  // "id|Kept|9" survives, while "b" is not listed and loses its own.
  const Case cases[] = {
      {"two entries, the second playing",
       {{"b", "Paused", 2}, {"b", "Playing", 1}},
       {},
       {{"b", "Playing"}},
       {},
       {}},
      {"two playing entries: the first",
       {{"b", "First", 1}, {"b", "Second", 1}},
       {},
       {{"b", "First"}},
       {},
       {}},
      {"no playing entry: the first",
       {{"b", "First", 2}, {"b", "Second", 3}},
       {},
       {{"b", "First"}},
       {},
       {}},
      {"empty title: not listed, artwork memory forgotten",
       {{"b", ""}, {"c", Value()}, {"k", "Kept", 0, "id", 0}},
       {{"b", "x|y|1"}, {"k", "id|Kept|9"}},
       {{"k", "Kept"}},
       {},
       {{"k", "id|Kept|9"}}},
      {"unresolved path: not listed", {{"b", "T", 1, {}, 0, false}}, {{"b", "|T|3"}}, {}, {}, {}},
      {"new artwork sent",
       {{"b", "T", 1, "art-1", 3}},
       {},
       {{"b", "T"}},
       {"b"},
       {{"b", "art-1|T|3"}}},
      {"same artwork not sent again",
       {{"b", "T", 1, "art-1", 3}},
       {{"b", "art-1|T|3"}},
       {{"b", "T"}},
       {},
       {{"b", "art-1|T|3"}}},
      {"same bytes, new title: sent again",
       {{"b", "New", 1, "art-1", 3}},
       {{"b", "art-1|T|3"}},
       {{"b", "New"}},
       {"b"},
       {{"b", "art-1|New|3"}}},
      {"artwork without identifier",
       {{"b", "T", 1, {}, 4}},
       {},
       {{"b", "T"}},
       {"b"},
       {{"b", "|T|4"}}},
      {"numeric identifier and title",
       {{"b", 42, 1, 7, 2}, {"c", 2.5, 1}},
       {},
       {{"b", "42"}, {"c", "2.5"}},
       {"b"},
       {{"b", "7|42|2"}}},
  };
  for (const Case& c : cases) {
    std::vector<PlayerEntry> entries;
    for (const EntryShape& shape : c.entries) entries.push_back(makeEntry(shape));
    // A copy, because the assembly updates the memory in place and the case is constant.
    ArtMemory artSent = c.sentBefore;
    PathMap paths;
    std::string line;
    // No artwork versions are passed, so the identity alone decides whether artwork is sent.
    assembleSnapshot(entries, std::nullopt, artSent, paths, line);

    const auto json = nlohmann::json::parse(line);
    std::map<std::string, std::string> listed;
    std::set<std::string> artworkSent;
    for (const auto& player : json["players"]) {
      // The conversion to std::string throws for a JSON number, so the numeric titles 42 and 2.5
      // also prove that a title is written as text.
      listed[player["bundle"]] = player["title"];
      if (player.contains("artwork")) artworkSent.insert(player["bundle"].get<std::string>());
    }
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(artworkSent, c.artworkSent) << c.name;
    EXPECT_EQ(artSent, c.sentAfter) << c.name;
    // The path map must hold the listed bundles and no others, since commands find their player
    // through it.
    std::set<std::string> pathKeys;
    for (const auto& [bundle, path] : paths) pathKeys.insert(bundle);
    std::set<std::string> listedKeys;
    for (const auto& [bundle, title] : listed) listedKeys.insert(bundle);
    EXPECT_EQ(pathKeys, listedKeys) << c.name;
  }
}

// The playing entry comes second and takes the place of the paused one. Its path must come with
// it, or commands would go to the player that was not listed.
TEST(SnapshotTest, ChosenEntryKeepsItsOwnPath) {
  std::vector<PlayerEntry> entries = {makeEntry({"b", "A", 2}), makeEntry({"b", "B", 1})};
  const foundation::Object playing = entries[1].path;
  ArtMemory artSent;
  PathMap paths;
  std::string line;
  assembleSnapshot(entries, std::string("b"), artSent, paths, line);
  EXPECT_EQ(paths.at("b"), playing);
}

// The byte 0xFF is not valid UTF-8 and comes out as the replacement character EF BF BD. Three 0xFF
// bytes are "////" in Base64, with each slash escaped. Information items that are nil, such as the
// album, leave no member in the line.
TEST(SnapshotTest, LineIsCompactJsonWithEscapedSlashesInArtwork) {
  PlayerEntry entry = makeEntry({"com.p", "Caf\xC3\xA9 \xFF", 1, "file:///x", 0});
  entry.info[infoRow("duration")] = 212.5;
  entry.timestamp = 1765900000.5;
  entry.art = foundation::Bytes{0xFF, 0xFF, 0xFF};
  std::vector<PlayerEntry> entries = {entry};
  ArtMemory artSent;
  PathMap paths;
  std::string line;
  assembleSnapshot(entries, std::string("com.p"), artSent, paths, line);
  EXPECT_EQ(line,
            "{\"active\":\"com.p\",\"players\":[{\"bundle\":\"com.p\",\"title\":\"Caf\xC3\xA9 "
            "\xEF\xBF\xBD\",\"artworkID\":\"file:\\/\\/\\/x\",\"duration\":212.5,"
            "\"timestamp\":1765900000.5,\"state\":1,\"artwork\":\"\\/\\/\\/\\/\"}]}");
  // The identity keeps the title's raw 0xFF byte: it is built from the entry, not from the text
  // written to the line.
  EXPECT_EQ(artSent.at("com.p"), "file:///x|Caf\xC3\xA9 \xFF|3");
}

// The old content of the line must be cleared, and a bundle that is no longer listed must leave
// the artwork memory even when nothing takes its place.
TEST(SnapshotTest, NoPlayersAndNoActiveClient) {
  std::vector<PlayerEntry> entries;
  ArtMemory artSent{{"gone", "|T|1"}};
  PathMap paths;
  std::string line = "stale";
  assembleSnapshot(entries, std::nullopt, artSent, paths, line);
  EXPECT_EQ(line, R"({"active":"","players":[]})");
  EXPECT_TRUE(artSent.empty());
  EXPECT_TRUE(paths.empty());
}

TEST(SnapshotTest, BytesRewrittenUnderTheSameIdentityAreSentAgain) {
  // Same URL, title and length each time: only the bytes tell the covers apart. The same bytes
  // object, or another one with the same bytes, is not sent again.
  const auto cover = [](std::uint8_t fill) {
    return std::make_shared<const foundation::Bytes>(foundation::Bytes(64, fill));
  };
  const std::shared_ptr<const foundation::Bytes> first = cover(1);
  const std::pair<std::shared_ptr<const foundation::Bytes>, bool> refreshes[] = {
      {first, true}, {first, false}, {cover(1), false}, {cover(2), true}, {cover(2), false},
  };
  // Both memories live across the loop, since each refresh is judged against what the earlier ones
  // sent.
  ArtMemory artSent;
  ArtVersions versions;
  int refresh = 0;
  for (const auto& [bytes, sent] : refreshes) {
    PlayerEntry entry = makeEntry({"b", "T", 1, "file:///c.png"});
    entry.art = foundation::Value(bytes);
    std::vector<PlayerEntry> entries = {entry};
    PathMap paths;
    std::string line;
    CarriedArt carried;
    assembleSnapshot(entries, std::nullopt, artSent, paths, line, &versions, &carried);
    EXPECT_EQ(line.find("\"artwork\"") != std::string::npos, sent) << refresh;
    EXPECT_EQ(carried.size(), sent ? 1u : 0u) << refresh;
    ++refresh;
  }
}

// Each refresh withdraws the waiting line and forgets the artwork it carried, so the next line
// includes it again. Without that, the second line would leave out artwork that the reader never
// received.
TEST(SnapshotTest, ArtworkOfALineThatNeverWentOutIsCarriedByTheNext) {
  // The reader does not read: each line waits, and the next one takes its place. The artwork
  // the first line carried is in the line the reader finally gets, and then no more.
  fakes::Harness h;
  h.mr.add({.bundle = "com.a",
            .info = fakes::info(
                {{fakes::kTitle, "T"},
                 {"kMRMediaRemoteNowPlayingInfoArtworkData", foundation::Bytes{1, 2, 3}}})});
  h.output.holding = true;
  const auto refresh = [&h] {
    emit(h.bridge);
    h.clock.advance(fakes::Duration(60));
    h.mr.deliver();
  };
  refresh();
  refresh();
  refresh();
  EXPECT_TRUE(h.lines.empty());
  h.output.release();
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lastPlayers()["com.a"]["artwork"], "AQID");
  // The previous line has gone out, so there is nothing to withdraw and its artwork stays
  // remembered as sent.
  refresh();
  h.output.release();
  EXPECT_FALSE(h.lastPlayers()["com.a"].contains("artwork"));
}

}  // namespace
}  // namespace bridge
