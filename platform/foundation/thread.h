// Detached threads: a body that runs on a thread of its own for as long as it wants, with nobody
// waiting for it (it ends with its body or with the process).
#pragma once

#include <functional>

namespace foundation {

// Starts `body` on a new detached thread; false when no thread could be started.
bool detachThread(std::function<void()> body);

}  // namespace foundation
