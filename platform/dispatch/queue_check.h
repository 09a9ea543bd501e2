// A check that a step runs on the serial queue that owns the state it touches. A queue-bound
// function states its queue with DISPATCH_ASSERT_ON_QUEUE(queue) as its first line; in checked
// builds (VT_QUEUE_CHECKS: debug and sanitizer builds by default) a call from anywhere else ends
// the process with the function's name and the queue's label. Elsewhere it costs nothing.
#pragma once

#include "platform/dispatch/queue.h"

namespace dispatch {

// Ends the process, naming `function` and the queue, unless the calling thread is running a
// block of `queue`. Active in every build; the macro below is what steps use.
void assertOnQueue(const Queue& queue, const char* function);

}  // namespace dispatch

#ifdef VT_QUEUE_CHECKS
#define DISPATCH_ASSERT_ON_QUEUE(queue) ::dispatch::assertOnQueue((queue), __func__)
#else
#define DISPATCH_ASSERT_ON_QUEUE(queue) static_cast<void>(sizeof(queue))
#endif
