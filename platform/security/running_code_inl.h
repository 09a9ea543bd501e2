// The template part of running_code.h.
#pragma once

#include <sys/sysmacros.h>

namespace security {

inline bool sameFile(const Mapping& mapping, const struct stat& file) {
  return mapping.inode == file.st_ino && mapping.devMajor == major(file.st_dev) &&
         mapping.devMinor == minor(file.st_dev);
}

template <typename Trusted>
std::string mappingProblem(const Mapping& mapping, const struct stat& executable,
                           const Trusted& trusted) {
  if (!mapping.executable) return {};
  const std::string what = mapping.path.empty() ? std::string("anonymous memory") : mapping.path;
  if (mapping.writable) return "writable code in " + what;
  if (mapping.path == "[vdso]" || mapping.path == "[vsyscall]") return {};
  if (mapping.path.empty() || mapping.path.front() != '/') return "code in " + what;
  if (sameFile(mapping, executable)) return {};
  if (mapping.path.ends_with(" (deleted)")) return "code from a deleted file " + what;
  // The path is only where to look: what counts is that the file found there is the very file
  // mapped (a path means another file in another mount namespace).
  if (!trusted(mapping)) return "code from an untrusted file " + what;
  return {};
}

}  // namespace security
