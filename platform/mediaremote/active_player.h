// Which player is the active one: of the players listed as clients, the one that most recently
// started playing; none while no listed player plays. Plain code on values, so that the choice is
// tested without a bus; the registry keeps each player's standing current from its signals.
#pragma once

#include <cstdint>
#include <iterator>
#include <ranges>

namespace mediaremote {

// What the choice knows of one player.
struct PlayStanding {
  bool listed = false;   // introduced as a client (both first reads answered)
  bool playing = false;  // its PlaybackStatus is "Playing"
  // Its place in the order in which players started playing (later starts are larger); 0 for a
  // player that never started.
  std::uint64_t startedAt = 0;
};

// The active player of `players`, a range whose elements `standing` turns into a PlayStanding;
// the range's end when there is none. Of two players that started at the same place (which the
// registry never makes), the first stays.
template <std::ranges::forward_range Players, class Standing>
std::ranges::iterator_t<const Players> activePlayer(const Players& players, Standing standing) {
  auto best = std::ranges::end(players);
  std::uint64_t bestStart = 0;
  for (auto it = std::ranges::begin(players); it != std::ranges::end(players); ++it) {
    const PlayStanding s = standing(*it);
    if (!s.listed || !s.playing) continue;
    if (best == std::ranges::end(players) || s.startedAt > bestStart) {
      best = it;
      bestStart = s.startedAt;
    }
  }
  return best;
}

}  // namespace mediaremote
