// Per-player bus calls. Main queue only: they run where the connection runs.
#include "platform/mediaremote/player_queries.h"

#include <algorithm>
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

// What the player says it plays, as one number: a web cover is asked for again when it changes.
std::uint64_t trackOf(const Value& info) {
  std::string text;
  for (std::string_view key : {kInfoTitle, kInfoArtist, kInfoAlbum}) {
    if (const std::string* item = info[key].string()) text += *item;
    text += '\0';
  }
  return foundation::digest64(text);
}

// The information with its artwork, as last handed out for each of the last few answers the
// registry gave: a steady player's registry answer is the same shared value at every refresh, and
// while its cover has not changed either, so is the answer with the artwork. The cover is still
// looked up each time (a file's is checked by ArtworkCache::read, a web cover's is WebArtwork's
// current one), so a new one is seen at once. A data: URI's cover is in the information already
// (decoded when the metadata came). Main queue only.
class WithArtwork {
 public:
  Value answer(const Value& info, ArtworkCache& files, WebArtwork& web) {
    auto it = std::find_if(recent_.begin(), recent_.end(),
                           [&](const Entry& e) { return e.info.map() == info.map(); });
    if (it == recent_.end()) {
      Entry entry{info, std::nullopt, std::nullopt, 0, nullptr, info};
      const std::string* url = info[kInfoArtworkIdentifier].string();
      if (url && !info[kInfoArtworkData].bytes()) {
        if (isWebArtworkUrl(*url)) {
          entry.webUrl = *url;
          entry.track = trackOf(info);
        } else {
          entry.path = artworkPathFromUrl(*url);
        }
      }
      if (recent_.size() == kEntries) recent_.pop_back();
      it = recent_.insert(recent_.begin(), std::move(entry));
    }
    std::shared_ptr<const foundation::Bytes> bytes;
    if (it->path) bytes = files.read(*it->path);
    if (it->webUrl) bytes = web.get(*it->webUrl, it->track);
    if (bytes != it->bytes) {
      foundation::Map with = *info.map();
      if (bytes) with.insert_or_assign(std::string(kInfoArtworkData), Value(bytes));
      it->bytes = std::move(bytes);
      it->answer = Value(std::move(with));
    }
    std::rotate(recent_.begin(), it, it + 1);
    return recent_.front().answer;
  }

 private:
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    Value info;  // kept, so that its address names it for as long as the entry lives
    std::optional<std::string> path;    // a file cover
    std::optional<std::string> webUrl;  // a web cover, for the track `track`
    std::uint64_t track;
    std::shared_ptr<const foundation::Bytes> bytes;
    Value answer;
  };
  std::vector<Entry> recent_;  // most recently used first
};

// The information without artwork, for a request that does not ask for it.
Value withoutArtwork(const Value& info) {
  if (!info[kInfoArtworkData].bytes()) return info;
  foundation::Map without = *info.map();
  without.erase(std::string(kInfoArtworkData));
  return Value(std::move(without));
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
  if (it == registry.players().end() || it->second.said.owner.empty()) return nullptr;
  auto resolved = std::make_shared<ResolvedPath>();
  resolved->busName = busName;
  resolved->uniqueName = it->second.said.owner;
  return resolved;
}

void fetchInfo(PlayerRegistry& registry, const ResolvedPath& path,
               std::optional<ArtworkSources> artwork, std::function<void(Value)> done) {
  static WithArtwork withArtwork;
  registry.information(path.busName, path.uniqueName,
                       [artwork, done = std::move(done)](const Value& answer) {
                         if (!answer.map()) return done(Value());
                         done(artwork ? withArtwork.answer(answer, artwork->files, artwork->web)
                                      : withoutArtwork(answer));
                       });
}

std::uint32_t playbackState(const PlayerRegistry& registry, const ResolvedPath& path) {
  const PlayerState* player = registry.find(path.busName, path.uniqueName);
  return player ? playbackStateCode(Value(player->status)) : kStateUnknown;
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
               auto track = trackIdOf(readValueOrNull(reply));
               auto live = weak.lock();
               if (!track || !live) return done(track ? kCommandFailed : kCommandNoEffect);
               method.appendArguments = [track = *track, micros](sd_bus_message* m) {
                 return sd_bus_message_append(m, "ox", track.c_str(), micros);
               };
               callPlayerMethod(*live, path, std::move(method), std::move(done));
             });
}

}  // namespace mediaremote
