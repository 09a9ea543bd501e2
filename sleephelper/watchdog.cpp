// The watchdog tick. Runs on the hold's queue, serialized with requests, connection ends and
// signals.
#include "sleephelper/watchdog.h"

#include <cstdlib>

#include "platform/dispatch/queue_check.h"

namespace sleephelper {

TickOutcome Watchdog::tick(Time now) {
  DISPATCH_ASSERT_ON_QUEUE(hold_.queue());
  hold_.expire(now);
  const bool opened = hold_.takeOpenedSinceLastAsked();
  if (hold_.inUse()) {
    idleSince_.reset();
    return TickOutcome::kKeepRunning;
  }
  // Idle from this tick when nobody was seen before, or when a connection came and went since the
  // last tick: short connections that fall between two ticks count (under socket activation an
  // exit while clients keep coming costs a restart, and can drop a connection in flight), and the
  // exit still comes 20 to 25 seconds after the tick that first finds nobody.
  if (!idleSince_ || opened) {
    idleSince_ = now;
  } else if (now - *idleSince_ > kIdleLimit) {
    return TickOutcome::kExit;
  }
  return TickOutcome::kKeepRunning;
}

void Watchdog::onTimer() {
  if (tick(std::chrono::steady_clock::now()) == TickOutcome::kExit) {
    // Idle exit ends the process from the hold's queue while other threads run; nothing
    // registered with atexit touches the hold, which is never destroyed.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  }
}

}  // namespace sleephelper
