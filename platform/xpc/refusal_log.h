// One log line for each connection a listener refuses, so that refusals leave a trace, with a
// rate limit so that a flood of refused peers cannot flood the log: a burst of lines, then one
// line a second at most; the lines held back are counted in the next line written.
// Owned by the listener's queue; the clock is a parameter so tests move it by hand.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace xpc {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBurst = 10;
  static constexpr auto kRefill = std::chrono::seconds(1);

  explicit RefusalLog(std::string service) : service_(std::move(service)) {}

  // The line to write for this refusal, or an empty text when it is held back.
  std::string lineFor(pid_t pid, uid_t uid, std::string_view reason, Clock::time_point now);
  // Writes lineFor(...) to the system log when there is one.
  void refused(pid_t pid, uid_t uid, std::string_view reason);

 private:
  const std::string service_;
  double tokens_ = kBurst;
  Clock::time_point last_{};
  bool started_ = false;
  int heldBack_ = 0;
};

}  // namespace xpc
