// The last step of a refresh: one entry per bundle identifier, artwork only when it changed since
// it was last sent for that bundle, the new path map, and one compact JSON line handed to the
// output. Runs on the main queue; once start-up has cleared them, the only writer of `paths`,
// `artSent`, `artVersions` and the output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/player_entry.h"
#include "bridge/state.h"

namespace bridge {

// Builds the snapshot line (without its line feed) into `line` from the entries of one refresh,
// in client order, and the active bundle identifier; fills `newPaths` with the listed players'
// paths and brings `artSent` up to date. With `versions`, artwork whose identity is unchanged
// still counts as changed when its bytes differ from those last sent; `carried` receives the
// artwork the line carries.
void assembleSnapshot(std::vector<PlayerEntry>& entries, const std::optional<std::string>& active,
                      ArtMemory& artSent, PathMap& newPaths, std::string& line,
                      ArtVersions* versions = nullptr, CarriedArt* carried = nullptr);

// Assembles the snapshot, replaces `paths` with the new path map and hands the line to the
// output. A line still waiting there is replaced, and the artwork it carried counts as unsent.
void finishRefresh(Bridge& bridge, std::vector<PlayerEntry>& entries,
                   const std::optional<std::string>& active);

// "artworkID|title|artwork length": what decides whether artwork must be sent again.
std::string artworkIdentity(const PlayerEntry& entry);

// The text of a title or artwork identifier: a string as it is, a number as its digits (shortest
// round-trip form for a fraction), nothing for anything else.
std::optional<std::string> itemText(const foundation::Value& item);

}  // namespace bridge
