// The choice of the active player.
#include "platform/mediaremote/active_player.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mediaremote {
namespace {

// Checks activePlayer against one table of small player lists, built by helpers that fix the two
// flags and leave only the start place to vary.
constexpr PlayStanding playing(std::uint64_t at) {
  return {.listed = true, .playing = true, .startedAt = at};
}
constexpr PlayStanding stopped(std::uint64_t at) {
  return {.listed = true, .playing = false, .startedAt = at};
}
// Playing stays true, so only the missing listing can rule this player out.
constexpr PlayStanding unlisted(std::uint64_t at) {
  return {.listed = false, .playing = true, .startedAt = at};
}

TEST(ActivePlayerTest, ListedPlayerThatStartedPlayingLastIsActive) {
  struct Case {
    const char* name;
    std::vector<PlayStanding> players;
    // Index into `players` of the expected choice; nullopt when activePlayer should return the
    // end.
    std::optional<std::ptrdiff_t> active;
  };
  const Case cases[] = {
      {"no players", {}, std::nullopt},
      {"none plays", {stopped(0), stopped(4)}, std::nullopt},
      {"one plays", {stopped(0), playing(1)}, 1},
      {"the later start wins", {playing(7), playing(3)}, 0},
      {"a later start that stopped again no longer counts", {playing(3), stopped(7)}, 0},
      {"a player not yet listed is passed over", {playing(3), unlisted(7)}, 0},
      {"only unlisted players play", {unlisted(2)}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The elements already are standings, so the projection hands them back unchanged.
    const auto it = activePlayer(c.players, [](const PlayStanding& s) { return s; });
    std::optional<std::ptrdiff_t> active;
    // The end is kept as nullopt, since its distance from begin would be the list's size: 2 for
    // {stopped(0), stopped(4)}.
    if (it != c.players.end()) active = it - c.players.begin();
    EXPECT_EQ(active, c.active) << c.name;
  }
}

}  // namespace
}  // namespace mediaremote
