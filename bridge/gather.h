// The refresh that emit schedules: a chain of now-playing queries whose answers all arrive on the
// main queue, joined (foundation::Join), ending in the snapshot step with one entry per client that
// has a bundle identifier. Runs on the main queue; it writes no output and changes no long-lived
// state except clearing `pending` when it starts.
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

// What one player may put into a line, whatever it sends: each text item is cut to this many bytes
// (between two characters), and larger artwork is left out. Real titles, artists and albums take
// a few hundred bytes at most and art URLs stay within a path's 4096; a cover asked for at 600
// by 600 needs at most about 1.4 MB even uncompressed.
inline constexpr std::size_t kMaxTextBytes = 4096;
inline constexpr std::size_t kMaxArtworkBytes = std::size_t{2} << 20;

// Copies the information items, the timestamp and the artwork of one information answer (which
// may be nil) into `entry`: strings (cut to kMaxTextBytes) and finite numbers only, a date for the
// timestamp, non-empty bytes of at most kMaxArtworkBytes for the artwork.
void copyInformation(PlayerEntry& entry, const foundation::Value& info);

}  // namespace bridge
