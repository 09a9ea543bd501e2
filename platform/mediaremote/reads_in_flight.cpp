// Reads in flight and the position wait. Plain code; the registry hands it the time.
#include "platform/mediaremote/reads_in_flight.h"

#include <utility>

namespace mediaremote {

bool ReadsInFlight::start(Kind kind) {
  Read& r = read(kind);
  if (r.inFlight) {
    r.again = true;
    return false;
  }
  r.inFlight = true;
  return true;
}

bool ReadsInFlight::finish(Kind kind) {
  Read& r = read(kind);
  r.inFlight = false;
  return std::exchange(r.again, false);
}

void ReadsInFlight::askPosition(Time now) {
  askedAt_ = now;
  late_ = false;
}

void ReadsInFlight::positionAnswered() {
  askedAt_.reset();
  late_ = false;
}

std::optional<Time> ReadsInFlight::positionDue() const {
  if (!askedAt_ || late_) return std::nullopt;
  return *askedAt_ + kPositionWait;
}

bool ReadsInFlight::cutPositionWait(Time now) {
  const auto due = positionDue();
  if (!due || *due > now) return false;
  late_ = true;
  return true;
}

}  // namespace mediaremote
