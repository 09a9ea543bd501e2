// Connection lifetime of the now-playing library. Main queue only.
#include "platform/mediaremote/service.h"

#include "platform/mediaremote/notifications.h"

namespace mediaremote {

Service::Service()
    : webArtwork_(
          [this](FetchRequest request, std::function<void(FetchResult)> done) {
            fetcher_.fetch(std::move(request), [done = std::move(done)](FetchResult result) {
              onMainQueue(
                  [done, result = std::move(result)]() mutable { done(std::move(result)); });
            });
          },
          [this] { changed(kInfoChanged); }) {}

Service& Service::instance() {
  static Service* service = new Service;
  return *service;
}

BusConnection* Service::connection() {
  return connect() ? connection_.get() : nullptr;
}

PlayerRegistry* Service::registry() {
  return connect() ? registry_.get() : nullptr;
}

bool Service::connect() {
  if (connection_ && connection_->isOpen()) return true;
  if (connection_) connectionLost(generation_);
  // A loss report carries the generation it was made for, so a late report about an older
  // connection cannot drop a newer one.
  auto generation = ++generation_;
  connection_ = BusConnection::open(dispatch::mainQueue().context(),
                                    [this, generation] { connectionLost(generation); });
  if (!connection_) return false;
  registry_ =
      std::make_shared<PlayerRegistry>(connection_, [this](unsigned changes) { changed(changes); });
  registry_->start();
  return true;
}

void Service::connectionLost(std::uint64_t generation) {
  if (generation != generation_ || !connection_) return;
  bool hadPlayers = registry_ && !registry_->players().empty();
  registry_.reset();  // hands its waiters a null registry
  connection_.reset();
  if (hadPlayers) changed(kPlayersChanged | kActiveChanged | kStatusChanged);
}

void Service::changed(unsigned changes) {
  if (notificationQueue_) postNotifications(*notificationQueue_, changes);
}

void onMainQueue(dispatch::Block block) {
  dispatch::Queue& main = dispatch::mainQueue();
  if (main.isCurrent())
    block();
  else
    main.async(std::move(block));
}

}  // namespace mediaremote
