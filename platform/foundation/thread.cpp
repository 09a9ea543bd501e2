// Detached threads on std::thread; a failure to start becomes a result instead of an exception.
#include "platform/foundation/thread.h"

#include <system_error>
#include <thread>

namespace foundation {

bool detachThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace foundation
