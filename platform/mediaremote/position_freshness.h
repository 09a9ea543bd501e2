// How fresh one player's position is: the position last read or signalled, when it was read,
// whether it still projects (the player changed neither its status, its rate nor its track since,
// and did not seek), and how long it stays good for the information before it is read again.
// Players signal every property but the position, so this decides whether an information answer
// costs a bus call. Plain code on values, with the time as a parameter, so that the schedule is
// tested with a manual clock; the registry keeps one per player, on the main queue.
#pragma once

#include <chrono>

#include "platform/foundation/value.h"
#include "platform/mediaremote/moment.h"

namespace mediaremote {

// How long a position read stays good for the information while the player changes neither its
// status, its rate nor its track, and does not seek. The information carries the position with
// the time it was read and the rate it moves at, so a reader projects it to any later moment; a
// fresh read only corrects a player that stalled without saying so (MPRIS asks for a Seeked signal
// then, but a buffering player may not send one), and costs a wakeup of its own (for the answer)
// besides the refresh's: on an idle desktop each wakeup costs about as much as a whole refresh.
// So the time starts short after every change and doubles each time a read finds the position
// where it was projected to be (see nextPositionAge), up to a bound that keeps a player stalled
// without a word (a stream buffering) wrong for at most half a minute.
inline constexpr std::chrono::seconds kPositionMinAge{10};
inline constexpr std::chrono::seconds kPositionMaxAge{30};
// How far a read may be from its projection and still confirm it, in µs.
inline constexpr double kPositionDriftMicros = 500000;

// The time the next position read waits for, after a read of `read` µs: twice `age` (at most
// kPositionMaxAge) when the last position was current and the read finds it where it projected
// to (`last` µs, moving at `rate`, read `elapsed` seconds later), else kPositionMinAge.
std::chrono::seconds nextPositionAge(std::chrono::seconds age, bool current, double last,
                                     double rate, double elapsed, double read);

class PositionFreshness {
 public:
  // The position in µs as last read or signalled; nil when never.
  const foundation::Value& position() const { return position_; }
  // When the position was read, on the wall clock: the information's timestamp.
  foundation::Date readAt() const { return readAt_; }
  // How long the position stays good after it was read (kPositionMinAge to kPositionMaxAge).
  std::chrono::seconds maxAge() const { return maxAge_; }

  // Whether the information may go out at `now` with the position last read, without reading it
  // again: it still projects, and it is younger than maxAge().
  bool fresh(Time now) const;

  // Takes a position the player read or signalled at `at` as the one the information projects
  // from. Anything but a number leaves the last position in place, no longer projecting, and
  // returns false.
  [[nodiscard]] bool know(foundation::Value position, Moment at);
  // Sets maxAge() from how well the last position projected to `read`, a read answered at `at`,
  // for a player whose position moves at `rate` (0 while it does not play).
  void confirm(const foundation::Value& read, double rate, Moment at);
  // The player changed its track, its rate or its status: the position moves differently from
  // now on, so the last one no longer projects.
  void moved() { current_ = false; }

 private:
  foundation::Value position_;
  foundation::Date readAt_{};
  bool current_ = false;  // the position still projects
  Time knownAt_{};        // when it was read or signalled, on the steady clock
  std::chrono::seconds maxAge_ = kPositionMinAge;
};

}  // namespace mediaremote
