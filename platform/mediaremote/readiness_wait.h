// Readiness: the now-playing functions that answer from the list of players (the active client,
// all clients) wait until the players on the bus are known: the listing has answered, and each
// player it found has answered its first reads, or kFirstAnswerWait has passed since the listing
// (a slower player is listed in a later change once it answers). Holds the functions waiting; the
// decision is plain code with the time as a parameter, so that it is tested with a manual clock.
// The registry owns one, on the main queue, and runs the waiters it hands back.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mediaremote/moment.h"

namespace mediaremote {

class PlayerRegistry;

// How long readiness waits, from the listing, for the players it found to answer their first
// reads. Longer than the position wait: a player that answers just after it gives a second line
// right after the first, and a busy machine (or a sanitizer build) can take a few hundred
// milliseconds to answer.
inline constexpr std::chrono::milliseconds kFirstAnswerWait{500};

class ReadinessWait {
 public:
  // Runs once the registry is ready; gets null when the registry went away first.
  using Waiter = std::function<void(const PlayerRegistry*)>;

  // The listing answered at `now`.
  void listed(Time now) { listedAt_ = now; }
  // When the wait for the players of the listing ends; nothing before the listing.
  std::optional<Time> deadline() const;
  // Whether the players are known at `now`, while `unanswered` says whether a player the listing
  // found has yet to answer its first reads.
  bool ready(Time now, bool unanswered) const;

  void add(Waiter waiter) { waiters_.push_back(std::move(waiter)); }
  bool empty() const { return waiters_.empty(); }
  // The waiters, handed over to be run (which may add new ones).
  std::vector<Waiter> take() { return std::exchange(waiters_, {}); }

 private:
  std::optional<Time> listedAt_;
  std::vector<Waiter> waiters_;
};

}  // namespace mediaremote
