// The watchdog: a tick every 5 seconds on the hold's queue that expires the holds of clients that
// stopped sending keep-alives (the hold's expire step), and ends the daemon once it has been idle
// for a while. Runs on the hold's queue, serialized with requests, connection ends and signals.
#pragma once

#include <chrono>
#include <optional>

#include "sleephelper/hold.h"

namespace sleephelper {

inline constexpr std::chrono::seconds kWatchdogInterval{5};
inline constexpr std::chrono::seconds kWatchdogLeeway{1};
inline constexpr std::chrono::seconds kIdleLimit{20};

enum class TickOutcome { kKeepRunning, kExit };

class Watchdog {
 public:
  // `hold` must outlive the watchdog.
  explicit Watchdog(Hold& hold) : hold_(hold) {}

  // One tick's decisions at `now`: the hold's expiry, then whether the daemon has been idle long
  // enough to exit. The tick itself never ends the process.
  [[nodiscard]] TickOutcome tick(Time now);

  // The timer's handler: a tick at the current time, then exit(0) when idle long enough.
  void onTimer();

  // The tick that first found the daemon idle (or the last that saw a connection come and go
  // while idle); nothing while it is in use.
  const std::optional<Time>& idleSince() const { return idleSince_; }

 private:
  Hold& hold_;
  std::optional<Time> idleSince_;
};

}  // namespace sleephelper
