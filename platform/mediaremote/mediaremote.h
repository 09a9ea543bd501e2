// The now-playing service's functions, as the bridge finds them by name in the now-playing
// library (dlopen + dlsym). Each has C linkage so that it carries its plain name; parameters and
// results are the C++ values of the foundation layer. Completions run on the queue they are given,
// exactly once. Objects (clients, origins, player paths, requests) are opaque and reference
// counted: whoever holds a foundation::Object keeps it alive.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace mediaremote {

using Object = foundation::Object;
using foundation::Value;

using ClientCompletion = std::function<void(Object client)>;   // null when there is none
using ClientsCompletion = std::function<void(Value clients)>;  // array of client objects, or nil
using ResolveCompletion = std::function<void(Object resolvedPath, Object unused)>;
using InfoCompletion = std::function<void(Value info)>;  // map of information keys, or nil
using StateCompletion = std::function<void(std::uint32_t state)>;
using CommandCompletion = std::function<void(std::uint32_t status, Object unused)>;

}  // namespace mediaremote

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

void MRMediaRemoteRegisterForNowPlayingNotifications(dispatch::Queue& queue);
void MRMediaRemoteGetNowPlayingClient(dispatch::Queue& queue,
                                      mediaremote::ClientCompletion completion);
void MRMediaRemoteGetNowPlayingClients(dispatch::Queue& queue,
                                       mediaremote::ClientsCompletion completion);
// The strings live as long as the client object; null when the client has none.
const char* MRNowPlayingClientGetBundleIdentifier(const mediaremote::Object& client);
const char* MRNowPlayingClientGetParentAppBundleIdentifier(const mediaremote::Object& client);
mediaremote::Object MRMediaRemoteGetLocalOrigin();
mediaremote::Object MRNowPlayingPlayerPathCreate(const mediaremote::Object& origin,
                                                 const mediaremote::Object& client,
                                                 const mediaremote::Object& player);
void MRMediaRemoteNowPlayingResolvePlayerPath(const mediaremote::Object& path,
                                              dispatch::Queue& queue,
                                              mediaremote::ResolveCompletion completion);
void MRMediaRemoteGetNowPlayingInfoForPlayer(const mediaremote::Object& resolvedPath,
                                             const mediaremote::Object& request,
                                             dispatch::Queue& queue,
                                             mediaremote::InfoCompletion completion);
void MRMediaRemoteGetPlaybackStateForPlayer(const mediaremote::Object& resolvedPath,
                                            dispatch::Queue& queue,
                                            mediaremote::StateCompletion completion);
void MRMediaRemoteSendCommandToPlayer(std::int32_t command, const foundation::Value& options,
                                      const mediaremote::Object& resolvedPath, std::uint32_t flags,
                                      dispatch::Queue& queue,
                                      mediaremote::CommandCompletion completion);
mediaremote::Object MRPlaybackQueueRequestCreate(std::int64_t location, std::int64_t length);
void MRPlaybackQueueRequestSetIncludeArtwork(const mediaremote::Object& request, double width,
                                             double height);
void MRPlaybackQueueRequestSetIncludeInfo(const mediaremote::Object& request, bool include);

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace mediaremote {

// Pointer types of the functions above, for the slots the bridge fills with dlsym.
using RegisterFn = decltype(&MRMediaRemoteRegisterForNowPlayingNotifications);
using GetClientFn = decltype(&MRMediaRemoteGetNowPlayingClient);
using GetClientsFn = decltype(&MRMediaRemoteGetNowPlayingClients);
using ClientBundleFn = decltype(&MRNowPlayingClientGetBundleIdentifier);
using ClientParentFn = decltype(&MRNowPlayingClientGetParentAppBundleIdentifier);
using LocalOriginFn = decltype(&MRMediaRemoteGetLocalOrigin);
using PathCreateFn = decltype(&MRNowPlayingPlayerPathCreate);
using ResolvePathFn = decltype(&MRMediaRemoteNowPlayingResolvePlayerPath);
using InfoForPlayerFn = decltype(&MRMediaRemoteGetNowPlayingInfoForPlayer);
using StateForPlayerFn = decltype(&MRMediaRemoteGetPlaybackStateForPlayer);
using SendToPlayerFn = decltype(&MRMediaRemoteSendCommandToPlayer);
using RequestCreateFn = decltype(&MRPlaybackQueueRequestCreate);
using RequestSetIncludeArtworkFn = decltype(&MRPlaybackQueueRequestSetIncludeArtwork);
using RequestSetIncludeInfoFn = decltype(&MRPlaybackQueueRequestSetIncludeInfo);

}  // namespace mediaremote
