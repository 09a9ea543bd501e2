// The questions and commands the now-playing functions put to one player: resolving its bus name
// and reading its playback state (both answered from the registry, which signals keep current),
// reading its information (the registry's, whose position is the one last read while that is
// fresh, else read again within a short wait: see PlayerRegistry::information), and calling its
// methods. Each asynchronous one ends in its `done` exactly once, with nil or kCommandFailed on
// failure. Runs on the main queue with the connection and the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/mediaremote/artwork.h"
#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/objects.h"
#include "platform/mediaremote/player_command.h"
#include "platform/mediaremote/player_registry.h"
#include "platform/mediaremote/web_artwork.h"

namespace mediaremote {

// A ResolvedPath object when the registry knows an owner of `busName`, else null.
foundation::Object resolvePlayer(const PlayerRegistry& registry, const std::string& busName);

// Where covers come from: files and web servers.
struct ArtworkSources {
  ArtworkCache& files;
  WebArtwork& web;
};

// The information map, with the artwork bytes of its art URL when `artwork` is given (a data:
// URI's, a local file's, a web server's once fetched), without any otherwise. The sources must
// outlive the answer (the service's own do).
void fetchInfo(PlayerRegistry& registry, const ResolvedPath& path,
               std::optional<ArtworkSources> artwork, std::function<void(foundation::Value)> done);

// The playback state code of the player while the path's owner still owns it; unknown otherwise.
std::uint32_t playbackState(const PlayerRegistry& registry, const ResolvedPath& path);

// Calls `call`; SetPosition first reads the current track id, which the method must name.
void sendCommand(BusConnection& connection, const ResolvedPath& path, const MprisCall& call,
                 std::function<void(std::uint32_t)> done);

}  // namespace mediaremote
