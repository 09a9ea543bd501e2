// The daemon's constants that differ between the platforms it is built for.
#pragma once

#include <unistd.h>

#include <string>

namespace sleephelper {

#if defined(__APPLE__)
inline constexpr const char* kPmsetPath = "/usr/bin/pmset";
#else
// The path of `relative` taken from the directory of the running executable; empty when the
// executable cannot be found (a spawn of the empty path then fails rather than run something
// from the working directory).
inline std::string besideOwnExecutable(const char* relative) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  const std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + relative;
}

// pmset is installed among the programs people run (/usr/bin) and the daemon in /usr/libexec, one
// beside the other; the build passes the relative path between them, and the build tree has the
// same shape (both in build/bin). So the installed daemon runs the installed pmset and a build's
// daemon its own, with no path from outside the package deciding what runs as root.
inline const std::string kPmsetPath = besideOwnExecutable(VT_PMSET_RELATIVE_PATH);
#endif

}  // namespace sleephelper
