// The template part of running_code.h.
#pragma once

#include <sys/sysmacros.h>

namespace security {

inline bool sameFile(const Mapping& mapping, const struct stat& file) {
  return mapping.inode == file.st_ino && mapping.devMajor == major(file.st_dev) &&
         mapping.devMinor == minor(file.st_dev);
}

inline bool sameFile(const Mapping& mapping, const FileIdentity& file) {
  return mapping.inode == file.inode && mapping.devMajor == file.devMajor &&
         mapping.devMinor == file.devMinor;
}

template <typename Trusted, typename MappedExecutable>
std::string mappingProblem(const Mapping& mapping, const struct stat& executable,
                           const Trusted& trusted, const MappedExecutable& isMappedExecutable) {
  if (!mapping.executable) return {};
  const std::string what = mapping.path.empty() ? std::string("anonymous memory") : mapping.path;
  if (mapping.writable) return "writable code in " + what;
  if (mapping.path == "[vdso]" || mapping.path == "[vsyscall]") return {};
  if (mapping.path.empty() || mapping.path.front() != '/') return "code in " + what;
  if (sameFile(mapping, executable)) return {};
  const bool deleted = mapping.path.ends_with(" (deleted)");
  // The path is only where to look: what counts is that the file found there is the very file
  // mapped (a path means another file in another mount namespace).
  if (!deleted && trusted(mapping)) return {};
  // Last, as it costs a mapping of its own: on a stacking file system the kernel names the
  // executable's mapping otherwise than its status does (mapped_file.h).
  if (isMappedExecutable(mapping)) return {};
  if (deleted) return "code from a deleted file " + what;
  return "code from an untrusted file " + what;
}

}  // namespace security
