// One player as the registry keeps it: four parts with one job each (what the player said, the
// reads of it in flight, how fresh its position is, and what waits on it), and the information
// made of them. Main queue only, with the registry that owns it.
#pragma once

#include <functional>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/mediaremote/player_state.h"
#include "platform/mediaremote/position_freshness.h"
#include "platform/mediaremote/reads_in_flight.h"

namespace mediaremote {

// Gets the information of one player (a map of information keys), or nil.
using InfoAnswer = std::function<void(foundation::Value info)>;

struct PlayerRecord {
  PlayerState said;
  ReadsInFlight reads;
  PositionFreshness position;

  // What waits on the player: the information answers waiting for its position read, and
  // readiness, for a player that the first listing found, until it answers its first reads.
  std::vector<InfoAnswer> positionWaiters;
  bool awaited = false;

  // The information made of `said` and `position`, kept until either changes; nil when it must
  // be made again.
  foundation::Value info;
};

}  // namespace mediaremote
