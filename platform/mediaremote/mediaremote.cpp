// The now-playing functions, answered from MPRIS players on the session bus. Each function may
// be called on any thread: the work hops onto the main queue, which owns every piece of the
// library's state (connection, registry), and the answer is then queued on the caller's queue,
// exactly once, even when the bus fails (with nil or 0). The queue passed must outlive the
// answer; the main queue always does.
#include "platform/mediaremote/mediaremote.h"

#include <memory>

#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/objects.h"
#include "platform/mediaremote/player_command.h"
#include "platform/mediaremote/player_name.h"
#include "platform/mediaremote/player_queries.h"
#include "platform/mediaremote/service.h"

namespace {

using foundation::Value;
using mediaremote::Object;
using mediaremote::Service;

// A client object for the player as the registry sees it now.
Object makeClient(const mediaremote::PlayerState& player) {
  // Copies what the client needs out of the registry's record, so the object can travel to the
  // caller's queue and be read there while the main queue goes on changing the registry.
  auto client = std::make_shared<mediaremote::Client>();
  client->busName = player.busName;
  client->bundle = mediaremote::bundleOfPlayerName(player.busName);
  // An empty desktop entry is kept as it is; MRNowPlayingClientGetParentAppBundleIdentifier turns
  // it into null through textOrNull.
  client->parent = player.desktopEntry;
  return client;
}

// Hands `make(registry)` to `deliver` on `queue` once the players are known; nil-like when the
// bus cannot be reached.
template <typename Result, typename Make>
void answerFromRegistry(dispatch::Queue& queue, std::function<void(Result)> deliver, Make make) {
  // `make` runs on the side that owns the registry and `deliver` on the caller's queue, so what
  // `make` returns must stand on its own: a reference or pointer into the registry would be read
  // from the wrong thread. `queue` is captured by reference, which is why it has to outlive the
  // answer.
  mediaremote::onMainQueue([&queue, deliver = std::move(deliver), make]() mutable {
    auto reply = [&queue, deliver](Result result) {
      queue.async([deliver, result = std::move(result)] { deliver(result); });
    };
    mediaremote::PlayerRegistry* registry = Service::instance().registry();
    if (!registry) return reply(Result());
    // `reply` is copied into the callback because this function may have returned before the
    // players are known. The callback can be given null, which gets the same empty answer as a
    // missing registry.
    registry->whenReady([reply, make](const mediaremote::PlayerRegistry* ready) {
      reply(ready ? make(*ready) : Result());
    });
  });
}

// Runs `work` on the main queue with the part of the service that `part` returns (its registry
// or its connection), or `fail()` when there is no bus.
template <typename Part, typename Work, typename Fail>
void withService(Part* (Service::*part)(), Work work, Fail fail) {
  // Exactly one of `work` and `fail` runs, and each has to send the answer itself, since nothing
  // is returned from here. Unlike answerFromRegistry, this does not go through whenReady: `work`
  // sees the registry as it stands. The part is looked up inside the hop because the service's
  // state belongs to the main queue.
  mediaremote::onMainQueue([part, work = std::move(work), fail = std::move(fail)]() mutable {
    if (Part* live = (Service::instance().*part)())
      work(*live);
    else
      fail();
  });
}

// The pointer reaches into `s`, so it is good only while the object holding that string lives and
// the string is unchanged.
const char* textOrNull(const std::string& s) {
  return s.empty() ? nullptr : s.c_str();
}

}  // namespace

extern "C" {

void MRMediaRemoteRegisterForNowPlayingNotifications(dispatch::Queue& queue) {
  mediaremote::onMainQueue([&queue] {
    // The queue is set before the connection is made, so that changes arriving from the new
    // connection already have somewhere to go.
    Service::instance().setNotificationQueue(queue);
    Service::instance().registry();  // connects, so that changes start to flow
  });
}

void MRMediaRemoteGetNowPlayingClient(dispatch::Queue& queue,
                                      mediaremote::ClientCompletion completion) {
  answerFromRegistry<Object>(queue, std::move(completion),
                             [](const mediaremote::PlayerRegistry& registry) {
                               // With no active player the answer is a null object, the same as
                               // without a bus; the caller cannot tell the two apart.
                               const auto* active = registry.active();
                               return active ? makeClient(*active) : Object();
                             });
}

void MRMediaRemoteGetNowPlayingClients(dispatch::Queue& queue,
                                       mediaremote::ClientsCompletion completion) {
  answerFromRegistry<Value>(queue, std::move(completion),
                            [](const mediaremote::PlayerRegistry& registry) {
                              // With a registry but no introduced player the answer is an empty
                              // array, whereas without a bus it is the null value.
                              foundation::Array clients;
                              for (const auto& [name, record] : registry.players())
                                if (record.said.introduced())
                                  clients.emplace_back(makeClient(record.said));
                              return Value(std::move(clients));
                            });
}

const char* MRNowPlayingClientGetBundleIdentifier(const mediaremote::Object& client) {
  // The text is borrowed from the client, not copied for the caller, who must keep the client
  // alive while using it.
  const auto* c = mediaremote::objectAs<mediaremote::Client>(client);
  return c ? textOrNull(c->bundle) : nullptr;
}

const char* MRNowPlayingClientGetParentAppBundleIdentifier(const mediaremote::Object& client) {
  const auto* c = mediaremote::objectAs<mediaremote::Client>(client);
  return c ? textOrNull(c->parent) : nullptr;
}

mediaremote::Object MRMediaRemoteGetLocalOrigin() {
  // Made on the first call, which the language makes safe from several threads at once; later
  // calls return the same object, so origins can be compared by identity.
  static const Object origin = std::make_shared<mediaremote::Origin>();
  return origin;
}

mediaremote::Object MRNowPlayingPlayerPathCreate(const mediaremote::Object& origin,
                                                 const mediaremote::Object& client,
                                                 const mediaremote::Object& player) {
  const auto* c = mediaremote::objectAs<mediaremote::Client>(client);
  if (!c) return nullptr;
  // Needs no hop to the main queue: only the client's own bus name is copied, and the registry is
  // first asked about it in MRMediaRemoteNowPlayingResolvePlayerPath.
  auto path = std::make_shared<mediaremote::PlayerPath>();
  path->busName = c->busName;
  return path;
}

void MRMediaRemoteNowPlayingResolvePlayerPath(const mediaremote::Object& path,
                                              dispatch::Queue& queue,
                                              mediaremote::ResolveCompletion completion) {
  auto reply = [&queue, completion = std::move(completion)](const Object& resolved) {
    queue.async([completion, resolved] { completion(resolved, nullptr); });
  };
  // Checked on the calling thread, and the name is then copied into the work, because the caller's
  // reference may be gone by the time the main queue gets to it.
  const auto* p = mediaremote::objectAs<mediaremote::PlayerPath>(path);
  if (!p) return reply(nullptr);
  withService(
      &Service::registry,
      [reply, name = p->busName](mediaremote::PlayerRegistry& registry) {
        reply(mediaremote::resolvePlayer(registry, name));
      },
      [reply] { reply(nullptr); });
}

void MRMediaRemoteGetNowPlayingInfoForPlayer(const mediaremote::Object& resolvedPath,
                                             const mediaremote::Object& request,
                                             dispatch::Queue& queue,
                                             mediaremote::InfoCompletion completion) {
  auto reply = [&queue, completion = std::move(completion)](const Value& info) {
    queue.async([completion, info] { completion(info); });
  };
  const auto* path = mediaremote::objectAs<mediaremote::ResolvedPath>(resolvedPath);
  if (!path) return reply(Value());
  const auto* r = mediaremote::objectAs<mediaremote::Request>(request);
  // The flag is read now, so changing the request after this call does not affect the fetch under
  // way. Without a usable request, artwork is left out.
  bool artwork = r && r->includeArtwork.load();
  withService(
      &Service::registry,
      [reply, path = *path, artwork](mediaremote::PlayerRegistry& registry) {
        // Left empty unless artwork was asked for; the cache and the web source are taken from the
        // service here, on the main queue.
        std::optional<mediaremote::ArtworkSources> sources;
        if (artwork) {
          sources.emplace(mediaremote::ArtworkSources{Service::instance().artworkCache(),
                                                      Service::instance().webArtwork()});
        }
        // `reply` itself is handed over, so the answer need not be ready when this returns;
        // playbackState, by contrast, gives its result directly.
        mediaremote::fetchInfo(registry, path, sources, reply);
      },
      [reply] { reply(Value()); });
}

void MRMediaRemoteGetPlaybackStateForPlayer(const mediaremote::Object& resolvedPath,
                                            dispatch::Queue& queue,
                                            mediaremote::StateCompletion completion) {
  auto reply = [&queue, completion = std::move(completion)](std::uint32_t state) {
    queue.async([completion, state] { completion(state); });
  };
  const auto* path = mediaremote::objectAs<mediaremote::ResolvedPath>(resolvedPath);
  // A path that is not a resolved one and a missing bus both give kStateUnknown, so the completion
  // still runs.
  if (!path) return reply(mediaremote::kStateUnknown);
  withService(
      &Service::registry,
      [reply, path = *path](mediaremote::PlayerRegistry& registry) {
        reply(mediaremote::playbackState(registry, path));
      },
      [reply] { reply(mediaremote::kStateUnknown); });
}

void MRMediaRemoteSendCommandToPlayer(std::int32_t command, const foundation::Value& options,
                                      const mediaremote::Object& resolvedPath, std::uint32_t flags,
                                      dispatch::Queue& queue,
                                      mediaremote::CommandCompletion completion) {
  auto reply = [&queue, completion = std::move(completion)](std::uint32_t status) {
    queue.async([completion, status] { completion(status, nullptr); });
  };
  const auto* path = mediaremote::objectAs<mediaremote::ResolvedPath>(resolvedPath);
  // Translated before the hop, so `options` is read only during the caller's call and need not
  // live longer.
  auto call = mediaremote::mprisCallFor(command, options);
  // The path decides which failure is reported: a good path with a command that has no MPRIS call
  // gives kCommandNoEffect, while a bad path gives kCommandFailed whether or not the command could
  // be translated.
  if (!path || !call)
    return reply(path ? mediaremote::kCommandNoEffect : mediaremote::kCommandFailed);
  // Asks for the connection and not the registry: the copied path and call are all that
  // sendCommand needs besides the bus.
  withService(
      &Service::connection,
      [reply, path = *path, call = *call](mediaremote::BusConnection& bus) {
        mediaremote::sendCommand(bus, path, call, reply);
      },
      [reply] { reply(mediaremote::kCommandFailed); });
}

mediaremote::Object MRPlaybackQueueRequestCreate(std::int64_t location, std::int64_t length) {
  return std::make_shared<mediaremote::Request>();
}

void MRPlaybackQueueRequestSetIncludeArtwork(const mediaremote::Object& request, double width,
                                             double height) {
  // The size serves only as a yes or no: 600 by 600 asks for artwork, 600 by 0 does not, and a
  // later call with a zero side turns it off again. An object that is not a request is left alone.
  if (const auto* r = mediaremote::objectAs<mediaremote::Request>(request))
    r->includeArtwork = width > 0 && height > 0;
}

void MRPlaybackQueueRequestSetIncludeInfo(const mediaremote::Object& request, bool include) {
  if (const auto* r = mediaremote::objectAs<mediaremote::Request>(request))
    r->includeInfo = include;
}

}  // extern "C"
