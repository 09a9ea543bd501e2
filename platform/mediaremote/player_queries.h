// The questions and commands the now-playing functions send to one player: resolving its bus
// name, reading its information and playback state, and calling its methods. Each ends in its
// `done` exactly once, with nil, 0 or kCommandFailed when the bus call fails. Runs on the main
// queue with the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/mediaremote/artwork.h"
#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/objects.h"
#include "platform/mediaremote/player_command.h"

namespace mediaremote {

// A ResolvedPath object when `busName` has an owner, else null.
void resolvePlayer(BusConnection& connection, const std::string& busName,
                   std::function<void(foundation::Object)> done);

// The information map, with the artwork bytes of a local art URL read through `artwork` unless
// it is null. The cache must outlive the answer (the service's own does).
void fetchInfo(BusConnection& connection, const ResolvedPath& path, ArtworkCache* artwork,
               std::function<void(foundation::Value)> done);

void fetchState(BusConnection& connection, const ResolvedPath& path,
                std::function<void(std::uint32_t)> done);

// Calls `call`; SetPosition first reads the current track id, which the method must name.
void sendCommand(BusConnection& connection, const ResolvedPath& path, const MprisCall& call,
                 std::function<void(std::uint32_t)> done);

}  // namespace mediaremote
