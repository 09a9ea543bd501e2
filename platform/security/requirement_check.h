// Checks an executable against a code-signing requirement text. This is what a connection
// boundary calls to decide whether a peer may talk to a service: the peer's executable is passed
// as an open file descriptor (for example /proc/PID/exe opened through the peer's pidfd), so the
// check reads exactly the file the peer runs and never re-opens anything by path.
// Stateless and thread-safe: any thread may call these functions at any time.
#pragma once

#include <string_view>

namespace security {

// True when `requirementText` compiles and the executable behind `executableFd` carries a usable
// signature (its digest matches the file and its CMS signature verifies) that satisfies it.
// False for an unsigned, damaged or non-matching executable and for a text that does not compile.
// The descriptor is only read with pread(); its offset is left alone and it stays open.
bool executableSatisfies(int executableFd, std::string_view requirementText);

// True when `requirementText` is a well-formed requirement. Safe on arbitrary bytes.
bool compileRequirement(std::string_view requirementText);

}  // namespace security
