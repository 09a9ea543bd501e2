// The owned file descriptor moved to platform/posix/unique_fd.h; this name stays for the layers
// that still include it here, until they include the new one.
#pragma once

#include "platform/posix/unique_fd.h"

namespace platform {
using UniqueFd = posix::UniqueFd;
}  // namespace platform
