// The notification centre keeps its observers in one list guarded by a mutex; a post copies the
// matching blocks out under the lock and runs them without it, so a block may post or observe.
#include "platform/foundation/notification_center.h"

#include <mutex>
#include <utility>
#include <vector>

namespace foundation {

struct NotificationCenter::State {
  struct Observer {
    std::string name;
    std::shared_ptr<const Block> block;
  };
  std::mutex mutex;
  std::vector<Observer> observers;
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may post until the very end of the process.
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}
NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserver(std::string name, Block block) {
  auto shared = std::make_shared<const Block>(std::move(block));
  std::lock_guard lock(state_->mutex);
  state_->observers.push_back({std::move(name), std::move(shared)});
}

void NotificationCenter::post(std::string_view name) {
  std::vector<std::shared_ptr<const Block>> matching;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& observer : state_->observers) {
      if (observer.name == name) matching.push_back(observer.block);
    }
  }
  for (const auto& block : matching) {
    if (*block) (*block)();
  }
}

}  // namespace foundation
