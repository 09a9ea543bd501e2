// The watchdog tick. Runs on gQueue, serialized with requests, connection ends and signals.
#include "sleephelper/watchdog.h"

#include <cstdlib>
#include <utility>

#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "sleephelper/inhibitor.h"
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
    updateInhibitor();
    restore();
  }
  // In use: sleep disabled or a session connected.
  const bool accepted = std::exchange(gAcceptedSinceTick, false);
  if (gDisabled || !gSessions.empty()) {
    gIdleSince.reset();
    return TickOutcome::kKeepRunning;
  }
  // Idle from this tick when nobody was seen before, or when a connection came and went since the
  // last tick: short connections that fall between two ticks count (under socket activation an
  // exit while clients keep coming costs a restart, and can drop a connection in flight), and the
  // exit still comes 20 to 25 seconds after the tick that first finds nobody.
  if (!gIdleSince || accepted) {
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
