// Per-player bus calls. Main queue only: they run where the connection runs.
#include "platform/mediaremote/player_queries.h"

#include <chrono>
#include <memory>

#include "platform/foundation/digest.h"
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

// What the player says it plays, as one number: a web cover is asked for again when it changes.
std::uint64_t trackOf(const foundation::Map& info) {
  std::string text;
  for (std::string_view key : {kInfoTitle, kInfoArtist, kInfoAlbum}) {
    auto it = info.find(key);
    if (it != info.end() && it->second.string()) text += *it->second.string();
    text += '\0';
  }
  return foundation::digest64(text);
}

// The cover's bytes: already there for a data: URI (decoded when the metadata came), read from
// the file of a file:// URL, or fetched from the web server of an http(s):// URL.
void addArtwork(foundation::Map& info, ArtworkCache& files, WebArtwork& web) {
  if (info.count(kInfoArtworkData)) return;
  auto it = info.find(kInfoArtworkIdentifier);
  if (it == info.end() || !it->second.string()) return;
  const std::string& url = *it->second.string();
  std::shared_ptr<const foundation::Bytes> bytes;
  if (isWebArtworkUrl(url)) {
    bytes = web.get(url, trackOf(info));
  } else if (auto path = artworkPathFromUrl(url)) {
    bytes = files.read(*path);
  }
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

void fetchInfo(PlayerRegistry& registry, const ResolvedPath& path,
               std::optional<ArtworkSources> artwork, std::function<void(Value)> done) {
  registry.information(path.busName, path.uniqueName,
                       [artwork, done = std::move(done)](const Value& answer) {
                         const foundation::Map* properties = answer.map();
                         if (!properties) return done(Value());
                         foundation::Map info = *properties;
                         if (artwork) {
                           addArtwork(info, artwork->files, artwork->web);
                         } else {
                           info.erase(std::string(kInfoArtworkData));
                         }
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
