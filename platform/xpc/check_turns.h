// Whose code-signing check runs next: the users with checks waiting take turns, one check each,
// in the order they first queued one; each user's own checks run in the order they came. So a
// user who floods the service with connections delays another user's admission by at most one
// check per user waiting, never by the length of its own queue. Plain data, owned by one queue
// (the listener's).
#pragma once

#include <sys/types.h>

#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

namespace xpc {

template <typename Check>
class CheckTurns {
 public:
  void add(uid_t user, Check check) {
    auto& waiting = waiting_[user];
    if (waiting.empty()) turns_.push_back(user);
    waiting.push_back(std::move(check));
  }

  // The next check to run, taken out; nothing when none waits.
  std::optional<Check> next() {
    if (turns_.empty()) return std::nullopt;
    const uid_t user = turns_.front();
    turns_.pop_front();
    auto found = waiting_.find(user);
    Check check = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) {
      waiting_.erase(found);
    } else {
      turns_.push_back(user);  // back of the line: every other user waiting goes first
    }
    return check;
  }

  bool empty() const { return turns_.empty(); }

 private:
  std::deque<uid_t> turns_;  // users with a check waiting, each once, in turn order
  std::unordered_map<uid_t, std::deque<Check>> waiting_;
};

}  // namespace xpc
