// The refresh that emit schedules (or the timer's tick starts): a chain of now-playing queries
// whose answers all arrive on the main queue, joined (foundation::Join), ending in the snapshot
// step with one entry per client that has a bundle identifier. Runs on the main queue; until that
// step it writes no output and changes no long-lived state except clearing `pending` when it
// starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "bridge/player_entry.h"
#include "bridge/state.h"

namespace bridge {

// Starts a refresh: clears `pending` and asks for the active client, then all clients.
void refresh(Bridge& bridge);

// The bundle identifier a client is listed under: its parent application's when it reports a
// non-empty one, else its own; nothing when neither is known.
std::optional<std::string> bundleOf(const Functions& mr, const foundation::Object& client);

// What one player may put into a line, whatever the now-playing library hands over: each text
// item is cut to this many bytes (between two characters). Real titles, artists and albums take a
// few hundred bytes at most and art URLs stay within a path's 4096. Artwork larger than
// mediaremote::kMaxArtworkBytes is left out.
inline constexpr std::size_t kMaxLineTextBytes = 4096;

// Copies the information items, the timestamp and the artwork of one information answer (which
// may be nil) into `entry`: strings (cut to kMaxLineTextBytes) and finite numbers only, a date for
// the timestamp, non-empty bytes of at most mediaremote::kMaxArtworkBytes for the artwork.
void copyInformation(PlayerEntry& entry, const foundation::Value& info);

}  // namespace bridge
