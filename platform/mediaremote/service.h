// The now-playing library's one piece of long-lived state: the session-bus connection, the
// player registry on it, the queue that receives notifications, and the artwork sources (the cache
// of cover files, the web covers and their fetcher). It lives on the main queue; every member is
// used only from blocks running there (the fetcher hands its results back there). The connection
// is made on first use and made again on the first use after it was lost.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dispatch/queue.h"
#include "platform/mediaremote/artwork.h"
#include "platform/mediaremote/artwork_fetch.h"
#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/player_registry.h"
#include "platform/mediaremote/web_artwork.h"

namespace mediaremote {

class Service {
 public:
  // The process's service; created on first use, never destroyed (answers may still be queued
  // while the process exits).
  static Service& instance();

  // The live connection and registry, connecting first when there is none; null when the
  // session bus cannot be reached.
  BusConnection* connection();
  PlayerRegistry* registry();

  // The covers read lately; kept across connections (it knows files, not players).
  ArtworkCache& artworkCache() { return artworkCache_; }
  // The covers fetched from web servers; a fetch that changes a cover posts an information
  // change, so that a refresh shows it.
  WebArtwork& webArtwork() { return webArtwork_; }

  // From now on changes among the players are posted as notifications on `queue`.
  void setNotificationQueue(dispatch::Queue& queue) { notificationQueue_ = &queue; }

 private:
  Service();
  bool connect();
  void connectionLost(std::uint64_t generation);
  void changed(unsigned changes);

  std::shared_ptr<BusConnection> connection_;
  std::shared_ptr<PlayerRegistry> registry_;
  dispatch::Queue* notificationQueue_ = nullptr;
  ArtworkCache artworkCache_;
  ArtworkFetcher fetcher_;
  WebArtwork webArtwork_;
  std::uint64_t generation_ = 0;  // counts connections made
};

// Runs `block` on the main queue: at once when called there, else queued.
void onMainQueue(dispatch::Block block);

}  // namespace mediaremote
