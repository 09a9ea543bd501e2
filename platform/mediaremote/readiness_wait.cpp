// The readiness decision. Plain code; the registry hands it the time.
#include "platform/mediaremote/readiness_wait.h"

namespace mediaremote {

std::optional<Time> ReadinessWait::deadline() const {
  if (!listedAt_) return std::nullopt;
  return *listedAt_ + kFirstAnswerWait;
}

bool ReadinessWait::ready(Time now, bool unanswered) const {
  const auto end = deadline();
  return end && (!unanswered || now >= *end);
}

}  // namespace mediaremote
