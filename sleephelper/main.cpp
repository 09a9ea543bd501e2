// dozeward: keeps the machine awake while signed clients ask it to. Start-up is a flat list of
// steps; afterwards the hold is touched only on the daemon's queue, and the main thread belongs
// to the main queue for good. The process ends only by exit(0): from a signal source after the
// restore, or from the watchdog after an idle spell. main() never returns and exit() destroys no
// local, so the hold, the watchdog and the delegate below live as long as the process, while other
// threads may still reach them.
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/sources.h"
#include "platform/log/log.h"
#include "platform/xpc/listener.h"
#include "sleephelper/admission.h"
#include "sleephelper/hold.h"
#include "sleephelper/protocol.h"
#include "sleephelper/requirement.h"
#include "sleephelper/watchdog.h"

using namespace sleephelper;

int main() {
  const auto queue = dispatch::createQueue(kServiceName);
  Hold hold(queue);

  std::optional<std::string> requirement = buildRequirement();
  if (!requirement) vtlog::line("SleepHelper: no usable code signature, refusing all clients");

  // Repair a setting an earlier run left on before anything else can happen.
  queue->sync([&hold] { hold.repair(); });
  // Holds are shown as a logind lock from the first one on; no bus is touched until then.
  queue->sync([&hold] { hold.showHoldsAsLogindLock(); });

  // SIGTERM and SIGINT both end every hold and restore the setting on the queue, so the restore
  // never interleaves with a request, a connection end or a watchdog tick, and then end the
  // process whatever the outcome.
  const auto onTerminationSignal = [&hold] {
    hold.endAll();
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): the daemon's one way out, on the queue
  };
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  dispatch::SignalSource terminate(*queue, SIGTERM, onTerminationSignal);
  terminate.resume();
  dispatch::SignalSource interrupt(*queue, SIGINT, onTerminationSignal);
  interrupt.resume();

  Watchdog watchdog(hold);
  dispatch::TimerSource timer(*queue, kWatchdogInterval, kWatchdogLeeway,
                              [&watchdog] { watchdog.onTimer(); });
  timer.resume();

  Delegate delegate(hold, std::move(requirement));
  auto listener = xpc::Listener::createForService(kServiceName);
  listener->setDelegate(&delegate);
  listener->resume();

  // Start-up's scratch memory (reading and checking our own signature) goes back to the system
  // before the daemon settles down to wait, possibly for a long time.
  malloc_trim(0);
  dispatch::dispatchMain();
}
