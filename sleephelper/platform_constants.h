// The daemon's constants that differ between the platforms it is built for.
#pragma once

#include <string>

#include "platform/posix/program_path.h"

namespace sleephelper {

#if defined(__APPLE__)
inline constexpr const char* kPmsetPath = "/usr/bin/pmset";
#else
// pmset is installed among the programs people run (/usr/bin) and the daemon in /usr/libexec, one
// beside the other; the build passes the relative path between them, and the build tree has the
// same shape (both in build/bin). So the installed daemon runs the installed pmset and a build's
// daemon its own, with no path from outside the package deciding what runs as root.
// Empty when the daemon's own executable cannot be found: a spawn of the empty path then fails
// rather than run something from the working directory.
inline const std::string kPmsetPath = posix::besideExecutable(VT_PMSET_RELATIVE_PATH);
#endif

}  // namespace sleephelper
