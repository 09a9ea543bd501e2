// The position's re-read schedule. Plain code; the registry hands it the time.
#include "platform/mediaremote/position_freshness.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mediaremote {

std::chrono::seconds nextPositionAge(std::chrono::seconds age, bool current, double last,
                                     double rate, double elapsed, double read) {
  const double projected = last + elapsed * rate * 1e6;
  if (current && std::abs(read - projected) <= kPositionDriftMicros)
    return std::min(age * 2, std::chrono::seconds(kPositionMaxAge));
  return kPositionMinAge;
}

bool PositionFreshness::fresh(Time now) const {
  return current_ && now - knownAt_ < maxAge_;
}

bool PositionFreshness::know(foundation::Value position, Moment at) {
  if (!position.isNumber()) {
    current_ = false;
    return false;
  }
  // A position before the start (mpv says about -0.35 s for a moment after a looped track wraps)
  // is shown as the start and read again at the next refresh rather than projected from.
  current_ = position.number().value_or(0) >= 0;
  position_ = std::move(position);
  readAt_ = at.wall;
  knownAt_ = at.steady;
  return true;
}

// The projection is measured on the wall clock, as the information's readers make it: a read
// that a change of the wall clock put out of step is made again soon, with a new timestamp.
void PositionFreshness::confirm(const foundation::Value& read, double rate, Moment at) {
  const auto last = position_.number();
  const auto now = read.number();
  if (!last || !now) {
    maxAge_ = kPositionMinAge;
    return;
  }
  const double elapsed = at.wall.sinceEpoch - readAt_.sinceEpoch;
  maxAge_ = nextPositionAge(maxAge_, current_, *last, rate, elapsed, *now);
}

}  // namespace mediaremote
