// A stand-in now-playing library for the bridge's start-up tests, built in two forms: one that
// lacks a required function (the bridge must refuse to start) and one that has only the required
// functions and no players (the bridge must run and write empty snapshots).
#include "platform/mediaremote/mediaremote.h"

#include <utility>

extern "C" {

void MRMediaRemoteRegisterForNowPlayingNotifications(dispatch::Queue&) {}

void MRMediaRemoteGetNowPlayingClient(dispatch::Queue& queue,
                                      mediaremote::ClientCompletion completion) {
  queue.async([completion = std::move(completion)] { completion(nullptr); });
}

void MRMediaRemoteGetNowPlayingClients(dispatch::Queue& queue,
                                       mediaremote::ClientsCompletion completion) {
  queue.async([completion = std::move(completion)] { completion(foundation::Array{}); });
}

const char* MRNowPlayingClientGetBundleIdentifier(const mediaremote::Object&) {
  return nullptr;
}

mediaremote::Object MRMediaRemoteGetLocalOrigin() {
  return nullptr;
}

mediaremote::Object MRNowPlayingPlayerPathCreate(const mediaremote::Object&,
                                                 const mediaremote::Object&,
                                                 const mediaremote::Object&) {
  return nullptr;
}

void MRMediaRemoteNowPlayingResolvePlayerPath(const mediaremote::Object&, dispatch::Queue& queue,
                                              mediaremote::ResolveCompletion completion) {
  queue.async([completion = std::move(completion)] { completion(nullptr, nullptr); });
}

void MRMediaRemoteGetNowPlayingInfoForPlayer(const mediaremote::Object&, const mediaremote::Object&,
                                             dispatch::Queue& queue,
                                             mediaremote::InfoCompletion completion) {
  queue.async([completion = std::move(completion)] { completion(foundation::Value()); });
}

#ifndef STUB_LACKS_STATE
void MRMediaRemoteGetPlaybackStateForPlayer(const mediaremote::Object&, dispatch::Queue& queue,
                                            mediaremote::StateCompletion completion) {
  queue.async([completion = std::move(completion)] { completion(0); });
}
#endif

}  // extern "C"
