// Per-player bus calls. Main queue only: they run where the connection runs.
#include "platform/mediaremote/player_queries.h"

#include <chrono>
#include <memory>

#include "platform/mediaremote/artwork.h"
#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/dbus_value.h"
#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/player_registry.h"

namespace mediaremote {
namespace {

using foundation::Value;

Value readReply(sd_bus_message* reply) {
  if (!reply) return {};
  return readValue(reply).value_or(Value());
}

void addArtwork(foundation::Map& info, ArtworkCache& artwork) {
  auto it = info.find(kInfoArtworkIdentifier);
  if (it == info.end() || !it->second.string()) return;
  auto path = artworkPathFromUrl(*it->second.string());
  auto bytes = path ? artwork.read(*path) : nullptr;
  if (bytes) info.insert_or_assign(std::string(kInfoArtworkData), Value(std::move(bytes)));
}

void callPlayerMethod(BusConnection& connection, const ResolvedPath& path, MethodCall call,
                      std::function<void(std::uint32_t)> done) {
  call.destination = path.uniqueName;
  call.path = kMprisPath;
  call.interface = kPlayerInterface;
  callMethod(connection, call, [done = std::move(done)](sd_bus_message* reply) {
    done(reply ? kCommandSent : kCommandFailed);
  });
}

}  // namespace

foundation::Object resolvePlayer(const PlayerRegistry& registry, const std::string& busName) {
  auto it = registry.players().find(busName);
  if (it == registry.players().end() || it->second.owner.empty()) return nullptr;
  auto resolved = std::make_shared<ResolvedPath>();
  resolved->busName = busName;
  resolved->uniqueName = it->second.owner;
  return resolved;
}

void fetchInfo(PlayerRegistry& registry, const ResolvedPath& path, ArtworkCache* artwork,
               std::function<void(Value)> done) {
  registry.information(path.busName, path.uniqueName,
                       [artwork, done = std::move(done)](const Value& answer) {
                         const foundation::Map* properties = answer.map();
                         if (!properties) return done(Value());
                         foundation::Map info = *properties;
                         if (artwork) addArtwork(info, *artwork);
                         done(Value(std::move(info)));
                       });
}

std::uint32_t playbackState(const PlayerRegistry& registry, const ResolvedPath& path) {
  const PlayerRecord* record = registry.find(path.busName, path.uniqueName);
  return record ? playbackStateCode(Value(record->status)) : kStateUnknown;
}

void sendCommand(BusConnection& connection, const ResolvedPath& path, const MprisCall& call,
                 std::function<void(std::uint32_t)> done) {
  MethodCall method{{}, {}, {}, std::string(call.member), nullptr};
  auto micros = call.micros;
  if (call.args == MprisCall::Args::kOffset) {
    method.appendArguments = [micros](sd_bus_message* m) {
      return sd_bus_message_append(m, "x", micros);
    };
  }
  if (call.args != MprisCall::Args::kTrackAndPosition)
    return callPlayerMethod(connection, path, std::move(method), std::move(done));

  // The connection outlives nothing here by itself, so the second call goes through the weak
  // reference: a connection lost in between ends the command as failed.
  auto weak = std::weak_ptr<BusConnection>(connection.shared_from_this());
  callMethod(connection, propertyGet(path.uniqueName, kMprisPath, kPlayerInterface, "Metadata"),
             [weak, path, method, micros, done = std::move(done)](sd_bus_message* reply) mutable {
               auto track = trackIdOf(readReply(reply));
               auto live = weak.lock();
               if (!track || !live) return done(track ? kCommandFailed : kCommandNoEffect);
               method.appendArguments = [track = *track, micros](sd_bus_message* m) {
                 return sd_bus_message_append(m, "ox", track.c_str(), micros);
               };
               callPlayerMethod(*live, path, std::move(method), std::move(done));
             });
}

}  // namespace mediaremote
