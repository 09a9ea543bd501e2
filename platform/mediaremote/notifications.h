// Which now-playing notifications a change among the MPRIS players is posted as, and the posting
// itself. The mapping is a pure table; posting happens on the queue the client registered.
#pragma once

#include <string_view>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/mediaremote/mediaremote.h"

namespace mediaremote {

// What changed among the players; a set of these bits travels from the registry.
enum Change : unsigned {
  kInfoChanged = 1u << 0,     // Metadata, Rate or Position changed, or the player seeked
  kStatusChanged = 1u << 1,   // a PlaybackStatus changed (or a playing player left)
  kPlayersChanged = 1u << 2,  // a player appeared or left
  kActiveChanged = 1u << 3,   // another player (or none) is now the active one
  kClientChanged = 1u << 4,   // a player's identity or desktop entry changed
};

// The notification names for a set of changes, each at most once, in a fixed order.
std::vector<std::string_view> notificationNamesFor(unsigned changes);

// Posts the names for `changes` to the default notification centre on `queue`.
void postNotifications(dispatch::Queue& queue, unsigned changes);

}  // namespace mediaremote
