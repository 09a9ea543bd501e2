// The join's counter. The block is moved out before it runs, so that a block which drops the last
// reference to the join (and so destroys it) does not destroy itself while running.
#include "platform/foundation/join.h"

#include <utility>

namespace foundation {

Join::Join(std::function<void()> done) : done_(std::move(done)) {}

void Join::leave() {
  if (--outstanding_ != 0 || !done_) return;
  auto done = std::exchange(done_, nullptr);
  done();
}

}  // namespace foundation
