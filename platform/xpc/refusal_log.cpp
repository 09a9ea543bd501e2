// Rate-limited refusal lines; see refusal_log.h. Owned by the listener's queue.
#include "platform/xpc/refusal_log.h"

#include <algorithm>

#include "platform/log/log.h"

namespace xpc {

// A token bucket: each line costs one token, and elapsed time earns one per kRefill, up to kBurst.
// An empty result means the refusal was only counted.
std::string RefusalLog::lineFor(pid_t pid, uid_t uid, std::string_view reason,
                                Clock::time_point now) {
  if (started_) {
    const std::chrono::duration<double> elapsed = now - last_;
    tokens_ = std::min<double>(kBurst, tokens_ + elapsed / kRefill);
  }
  started_ = true;
  // Moves on even when the refusal is held back, since the time until now is already credited in
  // tokens_.
  last_ = now;
  // Fractions add up: at 0.4 a refusal is held back; after 0.7 of kRefill the next finds 1.1 and
  // is logged.
  if (tokens_ < 1) {
    ++heldBack_;
    return {};
  }
  tokens_ -= 1;
  std::string line = "xpc: " + service_ + ": refused a connection from pid " + std::to_string(pid) +
                     " uid " + std::to_string(static_cast<long>(uid)) + ": " + std::string(reason);
  if (heldBack_ > 0) {
    line += " (" + std::to_string(heldBack_) + " more refused since, not logged)";
    heldBack_ = 0;
  }
  return line;
}

void RefusalLog::refused(pid_t pid, uid_t uid, std::string_view reason) {
  const std::string line = lineFor(pid, uid, reason, Clock::now());
  if (!line.empty()) vtlog::line(line);
}

}  // namespace xpc
