// `sleepctl run`: a command run while sleep is held off.
#pragma once

#include <string>
#include <vector>

#include "vantorel/sleephold.h"

namespace sleepctl {

// Holds sleep off through `handle`, runs `command` (looked up on the PATH) with SIGINT, SIGTERM
// and SIGHUP passed on to it, releases once it has ended and returns its exit status (128 + N
// when signal N ended it; 127 when it could not be started). Returns 3, without starting it, when
// the hold cannot be established. While the command runs, the hold's changes (lost with the
// service, established again) are reported on standard error.
int runHolding(sleephold* handle, const std::vector<std::string>& command);

}  // namespace sleepctl
