// The watchdog tick. Runs on gQueue, serialized with requests, connection ends and signals.
#include "sleephelper/watchdog.h"

#include <cstdlib>

#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "sleephelper/power.h"
#include "sleephelper/state.h"

namespace sleephelper {

TickOutcome watchdogStep(const std::function<void()>& restore) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  const Time current = now();
  // The keep-alive is global: any holder's ping, or any request, keeps every hold alive. A failed
  // restore leaves gDisabled set, so the next tick tries again.
  if (gDisabled && current - gLastPing > kKeepAliveLimit) {
    vtlog::line("SleepHelper: no keep-alive, restoring");
    gHolders.clear();
    restore();
  }
  if (gDisabled || !gSessions.empty()) {
    gIdleSince.reset();
    return TickOutcome::kKeepRunning;
  }
  if (!gIdleSince) {
    gIdleSince = current;
  } else if (current - *gIdleSince > kIdleLimit) {
    return TickOutcome::kExit;
  }
  return TickOutcome::kKeepRunning;
}

void watchdogTick() {
  if (watchdogStep([] { restoreIfNeeded(gDisabled); }) == TickOutcome::kExit) {
    // Idle exit ends the process from gQueue while other threads run; nothing registered with
    // atexit touches the daemon's state.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  }
}

}  // namespace sleephelper
