// The main thread's run loop: on this platform it is the main dispatch queue run by the main
// thread, so blocks queued on the main queue, run-loop timers and completions all run there, one at
// a time. A repeating timer fires on that run loop.
#pragma once

#include <chrono>
#include <functional>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/sources.h"

namespace foundation {

// Runs the main run loop on the calling (main) thread for the rest of the process's life.
[[noreturn]] void runLoopRun();

// Calls `block` on the main run loop every `interval`, the first time one interval from now,
// until the timer is destroyed.
class RepeatingTimer {
 public:
  RepeatingTimer(dispatch::Clock::duration interval, std::function<void()> block);

 private:
  dispatch::TimerSource source_;
};

}  // namespace foundation
