// The now-playing service as its callers see it: the notification names, information keys (and
// the bound on artwork), state codes and command options it speaks in, and the functions the bridge
// finds by name in the now-playing library (dlopen + dlsym). Each function has C linkage so that it
// carries its plain name; parameters and results are the C++ values of the foundation layer.
// Completions run on the queue they are given, exactly once. Objects (clients, origins, player
// paths, requests) are opaque and reference counted: whoever holds a foundation::Object keeps it
// alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"

namespace mediaremote {

// The notifications the service posts, on the queue registered for them, when the now-playing
// players change.
inline constexpr std::string_view kInfoDidChange =
    "kMRMediaRemoteNowPlayingInfoDidChangeNotification";
inline constexpr std::string_view kIsPlayingDidChange =
    "kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification";
inline constexpr std::string_view kApplicationDidChange =
    "kMRMediaRemoteNowPlayingApplicationDidChangeNotification";
inline constexpr std::string_view kClientStateDidChange =
    "kMRMediaRemoteNowPlayingApplicationClientStateDidChange";
inline constexpr std::string_view kPlayerStateDidChange = "kMRMediaRemotePlayerStateDidChange";

// The keys of a now-playing information map.
inline constexpr std::string_view kInfoTitle = "kMRMediaRemoteNowPlayingInfoTitle";
inline constexpr std::string_view kInfoArtist = "kMRMediaRemoteNowPlayingInfoArtist";
inline constexpr std::string_view kInfoAlbum = "kMRMediaRemoteNowPlayingInfoAlbum";
inline constexpr std::string_view kInfoArtworkIdentifier =
    "kMRMediaRemoteNowPlayingInfoArtworkIdentifier";
inline constexpr std::string_view kInfoDuration = "kMRMediaRemoteNowPlayingInfoDuration";
inline constexpr std::string_view kInfoElapsedTime = "kMRMediaRemoteNowPlayingInfoElapsedTime";
inline constexpr std::string_view kInfoPlaybackRate = "kMRMediaRemoteNowPlayingInfoPlaybackRate";
inline constexpr std::string_view kInfoTimestamp = "kMRMediaRemoteNowPlayingInfoTimestamp";
inline constexpr std::string_view kInfoArtworkData = "kMRMediaRemoteNowPlayingInfoArtworkData";

// The most artwork bytes an information answer carries: larger artwork is no artwork. A cover
// asked for at 600 by 600 needs at most about 1.4 MB even uncompressed. The library reads, decodes
// and fetches no more (and may keep every cover it read); the bridge passes no more on.
inline constexpr std::size_t kMaxArtworkBytes = std::size_t{2} << 20;

// Playback state codes.
inline constexpr std::uint32_t kStateUnknown = 0;
inline constexpr std::uint32_t kStatePlaying = 1;
inline constexpr std::uint32_t kStatePaused = 2;
inline constexpr std::uint32_t kStateStopped = 3;

// The keys of a command's options: the position to seek to (SetPosition) and the interval to skip
// (Seek forward or backward), both in seconds.
inline constexpr std::string_view kOptionPlaybackPosition = "kMRMediaRemoteOptionPlaybackPosition";
inline constexpr std::string_view kOptionSkipInterval = "kMRMediaRemoteOptionSkipInterval";

// Status values a command completion carries.
inline constexpr std::uint32_t kCommandSent = 0;
inline constexpr std::uint32_t kCommandFailed = 1;    // the player did not take it
inline constexpr std::uint32_t kCommandNoEffect = 2;  // no MPRIS counterpart, or bad options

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
