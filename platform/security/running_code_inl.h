// The template part of running_code.h.
#pragma once

#include <sys/sysmacros.h>

namespace security {

template <typename Trusted>
std::string mappingProblem(const Mapping& mapping, const struct stat& executable,
                           const Trusted& trusted) {
  if (!mapping.executable) return {};
  const std::string what = mapping.path.empty() ? std::string("anonymous memory") : mapping.path;
  if (mapping.writable) return "writable code in " + what;
  // Code pages that differ from their file: written through a debugger or /proc/PID/mem.
  if (mapping.anonymousKb > 0) return "code changed in memory in " + what;
  if (mapping.path == "[vdso]" || mapping.path == "[vsyscall]") return {};
  if (mapping.path.empty() || mapping.path.front() != '/') return "code in " + what;
  if (mapping.inode == executable.st_ino && mapping.devMajor == major(executable.st_dev) &&
      mapping.devMinor == minor(executable.st_dev)) {
    return {};
  }
  if (mapping.path.ends_with(" (deleted)")) return "code from a deleted file " + what;
  if (!trusted(mapping.path)) return "code from an untrusted place " + what;
  return {};
}

}  // namespace security
