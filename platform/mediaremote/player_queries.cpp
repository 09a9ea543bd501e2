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

foundation::Date now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration<double>(since).count()};
}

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

void resolvePlayer(BusConnection& connection, const std::string& busName,
                   std::function<void(foundation::Object)> done) {
  MethodCall call{
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      [busName](sd_bus_message* m) { return sd_bus_message_append(m, "s", busName.c_str()); }};
  callMethod(connection, call, [busName, done = std::move(done)](sd_bus_message* reply) {
    const char* owner = nullptr;
    if (!reply || sd_bus_message_read(reply, "s", &owner) < 0 || !owner) return done(nullptr);
    auto resolved = std::make_shared<ResolvedPath>();
    resolved->busName = busName;
    resolved->uniqueName = owner;
    done(std::move(resolved));
  });
}

void fetchInfo(BusConnection& connection, const ResolvedPath& path, ArtworkCache* artwork,
               std::function<void(Value)> done) {
  // Position is read here, fresh: players rarely signal it.
  callMethod(connection, propertyGetAll(path.uniqueName, kMprisPath, kPlayerInterface),
             [artwork, done = std::move(done)](sd_bus_message* reply) {
               Value properties = readReply(reply);
               if (!properties.map()) return done(Value());
               foundation::Map info = infoFromPlayerProperties(properties, now());
               if (artwork) addArtwork(info, *artwork);
               done(Value(std::move(info)));
             });
}

void fetchState(BusConnection& connection, const ResolvedPath& path,
                std::function<void(std::uint32_t)> done) {
  callMethod(connection,
             propertyGet(path.uniqueName, kMprisPath, kPlayerInterface, "PlaybackStatus"),
             [done = std::move(done)](sd_bus_message* reply) {
               done(playbackStateCode(readReply(reply)));
             });
}

void sendCommand(BusConnection& connection, const ResolvedPath& path, const MprisCall& call,
                 std::function<void(std::uint32_t)> done) {
  MethodCall method{{}, {}, {}, std::string(call.member), nullptr};
  auto micros = call.micros;
  if (call.args == MprisCall::Args::offset) {
    method.appendArguments = [micros](sd_bus_message* m) {
      return sd_bus_message_append(m, "x", micros);
    };
  }
  if (call.args != MprisCall::Args::trackAndPosition)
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
