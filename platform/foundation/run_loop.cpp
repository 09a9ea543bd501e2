// The run loop and its timers delegate to the main dispatch queue, which the main thread serves.
#include "platform/foundation/run_loop.h"

namespace foundation {

void runLoopRun() {
  dispatch::dispatchMain();
}

RepeatingTimer::RepeatingTimer(dispatch::Clock::duration interval, std::function<void()> block)
    : source_(dispatch::mainQueue(), interval, dispatch::Clock::duration::zero(),
              std::move(block)) {
  source_.resume();
}

}  // namespace foundation
