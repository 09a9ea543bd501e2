// The queue check: a wrong thread is a programming error, so it ends the process at once, where
// a debugger or a sanitizer report shows the caller.
#include "platform/dispatch/queue_check.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

void assertOnQueue(const Queue& queue, const char* function) {
  if (queue.isCurrent()) return;
  std::fprintf(stderr, "%s must run on queue \"%s\"\n", function, queue.label().c_str());
  std::abort();
}

}  // namespace dispatch
