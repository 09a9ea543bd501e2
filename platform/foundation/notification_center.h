// A process-wide notification centre: observers register a block under a notification name and
// every post of that name runs the blocks, in the order they were added, on the posting thread.
// One centre is shared by every library of the process (the bridge observes what the now-playing
// library posts), which is why it lives in the shared foundation library. Thread-safe: observers
// may be added and names posted from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace foundation {

class NotificationCenter {
 public:
  using Block = std::function<void()>;

  // The centre every part of the process shares; it lives for the whole process.
  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Runs `block` on the posting thread each time `name` is posted, by any sender. Observers are
  // never removed.
  void addObserver(std::string name, Block block);

  // Runs every block observing `name`, in the order they were added, before returning. A block
  // may add observers or post again; observers added during a post run from the next post on.
  void post(std::string_view name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace foundation
