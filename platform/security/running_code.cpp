// Judging the code that runs in another process from its /proc directory. See running_code.h.
// Stateless; safe on any thread.
#include "platform/security/running_code.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <map>

#include "platform/posix/unique_fd.h"

namespace security {
namespace {

using posix::UniqueFd;

// Neither a user other than root nor a group other than root's may write it.
bool onlyRootWrites(const struct stat& status) {
  if (status.st_uid != 0 || (status.st_mode & S_IWOTH) != 0) return false;
  return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0;
}

// The whole of a small /proc file, read through a descriptor opened under `dir`; nothing when it
// cannot be read (the process has gone, or hides it from us). The descriptor's status goes to
// `status` when asked for.
std::optional<std::string> readProcFile(int dir, const char* name, struct stat* status = nullptr) {
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd || (status != nullptr && ::fstat(fd.get(), status) != 0)) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool isFieldLine(std::string_view line) {
  const std::size_t space = line.find_first_of(" \t");
  const std::string_view first = line.substr(0, space);
  return !first.empty() && first.back() == ':';
}

std::optional<Mapping> parseHeader(const std::string& line) {
  Mapping mapping;
  std::uint64_t start = 0, end = 0, offset = 0;
  char permissions[5] = {};
  int pathAt = 0;
  if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s %" SCNx64 " %x:%x %" SCNu64 " %n",
                  &start, &end, permissions, &offset, &mapping.devMajor, &mapping.devMinor,
                  &mapping.inode, &pathAt) < 7 ||
      pathAt <= 0) {
    return std::nullopt;
  }
  mapping.writable = permissions[1] == 'w';
  mapping.executable = permissions[2] == 'x';
  mapping.path = line.substr(static_cast<std::size_t>(pathAt));
  return mapping;
}

// Whether a process whose /proc/PID/status belongs to root: true for a process that made itself
// non-dumpable (the kernel then gives its /proc files to root) or that runs as root.
bool outOfItsUsersReach(const struct stat& status) {
  return status.st_uid == 0;
}

}  // namespace

std::string executableFileProblem(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "executable is not a regular file";
  if (!onlyRootWrites(file)) return "executable is writable by someone other than root";
  if (static_cast<std::uint64_t>(file.st_size) > kMaxClientExecutableSize) {
    return "executable is too large";
  }
  return {};
}

std::optional<std::vector<Mapping>> parseSmaps(std::string_view text) {
  std::vector<Mapping> mappings;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty()) continue;
    if (!isFieldLine(line)) {
      auto mapping = parseHeader(std::string(line));
      if (!mapping) return std::nullopt;
      mappings.push_back(std::move(*mapping));
    } else if (line.starts_with("Anonymous:") && !mappings.empty()) {
      std::uint64_t kb = 0;
      if (std::sscanf(std::string(line).c_str(), "Anonymous: %" SCNu64, &kb) != 1) {
        return std::nullopt;
      }
      mappings.back().anonymousKb = kb;
    }
  }
  return mappings;
}

std::optional<long> tracerPidOf(std::string_view statusText) {
  constexpr std::string_view kKey = "TracerPid:";
  for (std::size_t at = 0; at < statusText.size();) {
    const std::size_t end = std::min(statusText.find('\n', at), statusText.size());
    const std::string_view line = statusText.substr(at, end - at);
    if (line.starts_with(kKey)) {
      long pid = -1;
      if (std::sscanf(std::string(line.substr(kKey.size())).c_str(), "%ld", &pid) != 1) break;
      return pid;
    }
    at = end + 1;
  }
  return std::nullopt;
}

namespace {

// isTrustedPlace() with what it learnt of each directory kept, for one process's many mappings.
class PlaceJudge {
 public:
  bool trusted(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat status {};
    // The file itself, not a link: the kernel names mapped files by their real path.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !onlyRootWrites(status)) {
      return false;
    }
    for (std::string dir = path; dir != "/";) {
      dir.resize(std::max<std::size_t>(dir.rfind('/'), 1));
      auto [known, added] = directories_.try_emplace(dir, false);
      if (added) {
        known->second =
            ::lstat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && onlyRootWrites(status);
      }
      if (!known->second) return false;
    }
    return true;
  }

 private:
  std::map<std::string, bool> directories_;
};

}  // namespace

bool isTrustedPlace(const std::string& path) {
  return PlaceJudge().trusted(path);
}

std::string runningCodeProblem(int procDir, const struct stat& executable, bool hardened) {
  // Still running the file that was checked: an exec since would have changed it.
  struct stat now {};
  if (::fstatat(procDir, "exe", &now, 0) != 0) return "peer has gone";
  if (now.st_dev != executable.st_dev || now.st_ino != executable.st_ino) {
    return "peer runs another executable than the one checked";
  }
  struct stat statusFile {};
  const auto status = readProcFile(procDir, "status", &statusFile);
  const auto tracer = status ? tracerPidOf(*status) : std::nullopt;
  if (!tracer) return "peer has gone";
  if (*tracer != 0) return "peer is being traced";
  if (hardened && !outOfItsUsersReach(statusFile)) return "hardened peer is dumpable";

  const auto smaps = readProcFile(procDir, "smaps");
  const auto mappings = smaps ? parseSmaps(*smaps) : std::nullopt;
  if (!mappings) return "peer's memory map is unreadable";
  PlaceJudge judge;
  std::map<std::string, bool> trusted;  // a library usually has several executable mappings
  auto isTrusted = [&](const std::string& path) {
    auto [entry, added] = trusted.try_emplace(path, false);
    if (added) entry->second = judge.trusted(path);
    return entry->second;
  };
  for (const Mapping& mapping : *mappings) {
    std::string problem = mappingProblem(mapping, executable, isTrusted);
    if (!problem.empty()) return problem;
  }
  return {};
}

std::string namespaceProblem(int procDir) {
  struct stat peer {
  }, self{};
  if (::fstatat(procDir, "ns/user", &peer, 0) != 0 || ::stat("/proc/self/ns/user", &self) != 0) {
    return "peer's user namespace is unknown";
  }
  if (peer.st_dev != self.st_dev || peer.st_ino != self.st_ino) {
    return "peer is in another user namespace";
  }
  return {};
}

}  // namespace security
