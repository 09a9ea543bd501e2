// The registry's reads of one player that are in flight: at most one read of its root properties
// and one of its player properties at a time (a change announced meanwhile is read once the one in
// flight answers), and the read of its position with the wait of the information answers for it.
// Plain code with the time as a parameter, so that the position wait is tested with a manual
// clock; the registry keeps one per player, on the main queue, and makes the calls.
#pragma once

#include <chrono>
#include <optional>

#include "platform/mediaremote/moment.h"

namespace mediaremote {

// How long an information answer waits for the player's position before it goes out with the
// position last read (stamped with the time it was read).
inline constexpr std::chrono::milliseconds kPositionWait{200};

class ReadsInFlight {
 public:
  enum class Kind { kRoot, kProperties };

  // Whether a read of `kind` is to be sent now: not while one is in flight, which is then followed
  // by another once it answers.
  [[nodiscard]] bool start(Kind kind);
  // The read of `kind` answered (or failed): whether another is to be sent now.
  [[nodiscard]] bool finish(Kind kind);

  // The position read, asked at `now`; one at a time.
  void askPosition(Time now);
  void positionAnswered();
  bool readingPosition() const { return askedAt_.has_value(); }
  // The answers stopped waiting for the position read in flight: it took longer than
  // kPositionWait. The read itself stays outstanding until the player answers or the call times
  // out, and no second one is made meanwhile.
  bool positionLate() const { return late_; }
  // When the answers stop waiting for the position read in flight; nothing when none waits.
  std::optional<Time> positionDue() const;
  // Ends the wait for the position read at `now` when it is due; true when it ended now, and the
  // answers are to go out with the position last read.
  [[nodiscard]] bool cutPositionWait(Time now);

 private:
  struct Read {
    bool inFlight = false, again = false;
  };
  Read& read(Kind kind) { return kind == Kind::kRoot ? root_ : properties_; }

  Read root_, properties_;
  std::optional<Time> askedAt_;  // while a position read is in flight
  bool late_ = false;
};

}  // namespace mediaremote
