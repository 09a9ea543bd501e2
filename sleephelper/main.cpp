// dozeward: keeps the machine awake while signed clients ask it to. Start-up is a flat list of
// steps; afterwards every piece of state is touched only on gQueue, and the main thread belongs
// to the main queue for good. The process ends only by exit(0): from a signal source after the
// restore, or from the watchdog after an idle spell.
#include <malloc.h>
#include <csignal>
#include <cstdlib>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_check.h"
#include "platform/dispatch/sources.h"
#include "platform/log/log.h"
#include "platform/xpc/listener.h"
#include "sleephelper/admission.h"
#include "sleephelper/inhibitor.h"
#include "sleephelper/power.h"
#include "sleephelper/protocol.h"
#include "sleephelper/requirement.h"
#include "sleephelper/state.h"
#include "sleephelper/watchdog.h"

using namespace sleephelper;

namespace {

// SIGTERM and SIGINT both restore the setting on gQueue, so the restore never interleaves with
// a request, a connection end or a watchdog tick, and then end the process whatever the outcome.
void onTerminationSignal() {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  restoreIfNeeded(gDisabled);
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): the daemon's one way out, on gQueue
}

}  // namespace

int main() {
  // There is no autorelease pool to push: objects here are released by their owners.
  gQueue = dispatch::createQueue(kServiceName);
  gSessions.clear();
  gHolders.clear();
  gLastPing = now();

  gRequirement = buildRequirement();
  if (!gRequirement) vtlog::line("SleepHelper: no usable code signature, refusing all clients");

  // Repair a setting an earlier run left on before anything else can happen.
  gQueue->sync([] { restoreIfNeeded(gDisabled); });
  // Holds are shown as a logind lock from the first one on; no bus is touched until then.
  enableInhibitor();

  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  dispatch::SignalSource terminate(*gQueue, SIGTERM, onTerminationSignal);
  terminate.resume();
  dispatch::SignalSource interrupt(*gQueue, SIGINT, onTerminationSignal);
  interrupt.resume();

  dispatch::TimerSource watchdog(*gQueue, kWatchdogInterval, kWatchdogLeeway, watchdogTick);
  watchdog.resume();

  static Delegate delegate;
  auto listener = xpc::Listener::createForService(kServiceName);
  listener->setDelegate(&delegate);
  listener->resume();

  // Start-up's scratch memory (reading and checking our own signature) goes back to the system
  // before the daemon settles down to wait, possibly for a long time.
  malloc_trim(0);
  dispatch::dispatchMain();
}
