// Judging the code that runs in another process from its /proc directory. See running_code.h.
// Stateless; safe on any thread.
#include "platform/security/running_code.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/posix/proc_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/security/proc_ioctl.h"

namespace security {
namespace {

using posix::UniqueFd;

// Neither a user other than root nor a group other than root's may write it.
bool onlyRootWrites(const struct stat& status) {
  if (status.st_uid != 0 || (status.st_mode & S_IWOTH) != 0) return false;
  return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0;
}

// The "TracerPid:" of the status file under the /proc directory `dir`, read only as far as that
// line (near its top: one read), with the descriptor's status going to `status`; nothing when it
// cannot be read (the process has gone, or hides it from us).
std::optional<long> readTracerPid(int dir, struct stat& status) {
  const UniqueFd fd(::openat(dir, "status", O_RDONLY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &status) != 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return tracerPidOf(text);
    text.append(buffer, static_cast<std::size_t>(n));
    // Whole lines only: a number cut short by the end of a read would read as another number.
    const std::size_t lines = text.rfind('\n');
    if (lines == std::string::npos) continue;
    if (auto tracer = tracerPidOf(std::string_view(text).substr(0, lines + 1))) return tracer;
  }
}

// Reads one hexadecimal or decimal field ending at a space (or the end), advancing `text`.
template <typename Number>
bool takeNumber(std::string_view& text, Number& value, int base, char end) {
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || at == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  if (text.empty() && end == ' ') return true;
  if (text.empty() || text.front() != end) return false;
  text.remove_prefix(1);
  return true;
}

// Whether the process is out of its user's reach, from the owner of its /proc/PID/status: root
// for a process that made itself non-dumpable (the kernel then gives its /proc files to root) or
// that runs as root.
bool outOfItsUsersReach(const struct stat& status) {
  return status.st_uid == 0;
}

// isTrustedPlace() with what it learnt of each directory kept, for one process's many mappings.
class PlaceJudge {
 public:
  // Whether `path` is a file only root can have put there, and the file found there is `mapping`'s.
  bool trusted(const std::string& path, const Mapping* mapping) {
    if (path.empty() || path.front() != '/') return false;
    struct stat status {};
    // The file itself, not a link: the kernel names mapped files by their real path.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !onlyRootWrites(status) ||
        (mapping != nullptr && !sameFile(*mapping, status) && !mapsAs(path, *mapping))) {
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
  // Whether the file at `path`, opened, is one only root writes and maps as `mapping` names its
  // file: on an overlay the kernel names a mapping otherwise than stat (mapped_file.h).
  // Opened only now, when the identities differ, and never blocking or taking a terminal: the
  // path is the peer's to choose.
  static bool mapsAs(const std::string& path, const Mapping& mapping) {
    const UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !onlyRootWrites(status)) {
      return false;
    }
    const auto mapped = mappedIdentity(file.get());
    return mapped && sameFile(mapping, *mapped);
  }

  std::map<std::string, bool> directories_;
};

// The files of code judged trusted (PlaceJudge) by the checks of the last second, by path, with
// the identity of the file found there, so that connections in quick succession do not stat
// every library and every directory above it again. What made such a file trusted is that only
// root can change it or any directory above it, so what is remembered can go stale only by root's
// own doing, and for a second at most; a mapping of any other file under a remembered path (one
// mounted over it in another namespace, or one that has replaced it since) is judged afresh.
// Nothing untrusted is remembered. Thread-safe.
class TrustedPlaces {
 public:
  static TrustedPlaces& shared() {
    static TrustedPlaces* places = new TrustedPlaces;  // never destroyed: checks may run at exit
    return *places;
  }

  bool remembered(const Mapping& mapping) {
    std::lock_guard lock(mutex_);
    forgetIfOld();
    const auto found = files_.find(mapping.path);
    return found != files_.end() && sameFile(mapping, found->second);
  }

  void remember(const Mapping& mapping) {
    std::lock_guard lock(mutex_);
    forgetIfOld();
    if (files_.size() >= kMaxFiles) files_.clear();
    files_.insert_or_assign(mapping.path,
                            FileIdentity{mapping.devMajor, mapping.devMinor, mapping.inode});
  }

 private:
  static constexpr auto kLifetime = std::chrono::seconds(1);
  static constexpr std::size_t kMaxFiles = 256;

  // Everything goes at once, at most a second after it was learnt.
  void forgetIfOld() {
    const auto now = std::chrono::steady_clock::now();
    if (now - since_ < kLifetime) return;
    files_.clear();
    since_ = now;
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point since_;
  std::unordered_map<std::string, FileIdentity> files_;
};

// Keeps the executable mappings of one check within its bounds.
class CodeCollector {
 public:
  // Adds `mapping` to `result`; false, with the problem set, once a bound is passed.
  bool add(CodeMappings& result, Mapping mapping) {
    codeBytes_ += mapping.end - mapping.start;
    nameBytes_ += mapping.path.size();
    if (result.code.size() >= kMaxMappings) {
      result.problem = "peer has too many mappings";
    } else if (codeBytes_ > kMaxCodeBytes) {
      result.problem = "peer maps too much code";
    } else if (nameBytes_ > kMaxCodeNameBytes) {
      result.problem = "peer's code comes from too many long names";
    } else {
      result.code.push_back(std::move(mapping));
      return true;
    }
    return false;
  }

 private:
  std::uint64_t codeBytes_ = 0;
  std::size_t nameBytes_ = 0;
};

}  // namespace

std::string executableFileProblem(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return "executable is not a regular file";
  if (!onlyRootWrites(file)) return "executable is writable by someone other than root";
  if (static_cast<std::uint64_t>(file.st_size) > kMaxClientExecutableSize) {
    return "executable is too large";
  }
  return {};
}

std::string unreadableExecutableProblem(const struct stat& file) {
  const bool groupReads = (file.st_mode & S_IRGRP) != 0 && file.st_gid != 0;
  if ((file.st_mode & S_IROTH) != 0 || groupReads) {
    return "hardened executable is readable by other users";
  }
  return {};
}

std::optional<Mapping> parseMapsLine(std::string_view line) {
  Mapping mapping;
  std::string_view rest = line;
  std::uint64_t offset = 0;
  if (!takeNumber(rest, mapping.start, 16, '-') || !takeNumber(rest, mapping.end, 16, ' ') ||
      rest.size() < 5 || rest[4] != ' ') {
    return std::nullopt;
  }
  mapping.writable = rest[1] == 'w';
  mapping.executable = rest[2] == 'x';
  rest.remove_prefix(5);
  if (!takeNumber(rest, offset, 16, ' ') || !takeNumber(rest, mapping.devMajor, 16, ':') ||
      !takeNumber(rest, mapping.devMinor, 16, ' ') || !takeNumber(rest, mapping.inode, 10, ' ')) {
    return std::nullopt;
  }
  const std::size_t path = rest.find_first_not_of(' ');
  if (path != std::string_view::npos) mapping.path = rest.substr(path);
  return mapping;
}

CodeMappings readCodeMappingsText(int mapsFd) {
  CodeMappings result;
  if (::lseek(mapsFd, 0, SEEK_SET) != 0) {
    result.problem = "peer's memory map is unreadable";
    return result;
  }
  // A maps line is at most a path (PATH_MAX) and a hundred characters more.
  std::array<char, 65536> buffer;
  std::size_t held = 0;
  std::size_t mappings = 0;
  CodeCollector code;
  for (;;) {
    const ssize_t n = ::read(mapsFd, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.problem = "peer's memory map is unreadable";
      return result;
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
    std::string_view text(buffer.data(), held);
    for (std::size_t newline; (newline = text.find('\n')) != std::string_view::npos;) {
      auto mapping = parseMapsLine(text.substr(0, newline));
      text.remove_prefix(newline + 1);
      if (!mapping) {
        result.problem = "peer's memory map does not parse";
        return result;
      }
      if (++mappings > kMaxMappings) {
        result.problem = "peer has too many mappings";
        return result;
      }
      if (!mapping->executable) continue;
      if (!code.add(result, std::move(*mapping))) return result;
    }
    if (text.size() == buffer.size()) {
      result.problem = "peer's memory map does not parse";
      return result;
    }
    std::copy(text.begin(), text.end(), buffer.begin());
    held = text.size();
  }
  // After an exec (or the end of the process) the image read here is gone: it reads as nothing.
  if (mappings == 0) result.problem = "peer has gone or changed its image";
  return result;
}

std::optional<CodeMappings> queryCodeMappings(int mapsFd) {
  CodeMappings result;
  CodeCollector code;
  char name[PATH_MAX + 32];
  for (std::uint64_t next = 0;;) {
    proc::MapQuery query{};
    query.size = sizeof query;
    query.queryFlags = proc::kVmaExecutable | proc::kCoveringOrNextVma;
    query.queryAddress = next;
    query.vmaNameAddress = reinterpret_cast<std::uintptr_t>(name);
    query.vmaNameSize = sizeof name;
    if (::ioctl(mapsFd, proc::kMapQuery, &query) != 0) {
      if (errno == ENOENT) break;  // no executable mapping further on
      if (errno == ENOTTY && result.code.empty() && next == 0) return std::nullopt;
      // After an exec (or the end of the process) the image queried here is gone.
      result.problem =
          errno == ESRCH ? "peer has gone or changed its image" : "peer's memory map is unreadable";
      return result;
    }
    Mapping mapping;
    mapping.start = query.vmaStart;
    mapping.end = query.vmaEnd;
    mapping.writable = (query.vmaFlags & proc::kVmaWritable) != 0;
    mapping.executable = true;
    mapping.devMajor = query.devMajor;
    mapping.devMinor = query.devMinor;
    mapping.inode = query.inode;
    if (query.vmaNameSize > 0) mapping.path.assign(name, query.vmaNameSize - 1);
    next = query.vmaEnd;
    if (!code.add(result, std::move(mapping))) return result;
  }
  if (result.code.empty()) result.problem = "peer has gone or changed its image";
  return result;
}

CodeMappings readCodeMappings(int mapsFd) {
  if (auto queried = queryCodeMappings(mapsFd)) return std::move(*queried);
  return readCodeMappingsText(mapsFd);
}

bool pageChangedInMemory(std::uint64_t entry) {
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
  constexpr std::uint64_t kSwapped = std::uint64_t{1} << 62;
  constexpr std::uint64_t kFilePage = std::uint64_t{1} << 61;
  return (entry & kSwapped) != 0 || ((entry & kPresent) != 0 && (entry & kFilePage) == 0);
}

std::optional<std::string> scanChangedCode(int pagemapFd, const std::vector<Mapping>& code) {
  // Neighbouring file mappings (the code of one library and of the next, with their data
  // between) are scanned in one call: the pages found outside code are not looked at, and the
  // gaps walked with them are kept small, so one call costs about what the code alone costs.
  constexpr std::uint64_t kMaxGap = std::uint64_t{1} << 20;
  const auto ofFile = [](const Mapping& m) { return !m.path.empty() && m.path.front() == '/'; };
  for (std::size_t first = 0; first < code.size();) {
    if (!ofFile(code[first])) {
      ++first;
      continue;
    }
    std::size_t last = first;  // code[first..last] are scanned together
    while (last + 1 < code.size() && ofFile(code[last + 1]) &&
           code[last + 1].start >= code[last].end &&
           code[last + 1].start - code[last].end <= kMaxGap) {
      ++last;
    }
    std::array<proc::PageRegion, 32> found{};
    for (std::uint64_t from = code[first].start; from < code[last].end;) {
      proc::PageScan scan{};
      scan.size = sizeof scan;
      scan.start = from;
      scan.end = code[last].end;
      scan.vec = reinterpret_cast<std::uintptr_t>(found.data());
      scan.vecLength = found.size();
      // Not a file's page, and there: present or swapped out.
      scan.categoryInverted = proc::kPageIsFile;
      scan.categoryMask = proc::kPageIsFile;
      scan.categoryAnyOfMask = proc::kPageIsPresent | proc::kPageIsSwapped;
      scan.returnMask = proc::kPageIsFile | proc::kPageIsPresent | proc::kPageIsSwapped;
      const int regions = ::ioctl(pagemapFd, proc::kPageScan, &scan);
      if (regions < 0 && errno == ENOTTY) return std::nullopt;
      if (regions < 0) return "peer's page map is unreadable";
      for (int r = 0; r < regions; ++r) {
        for (std::size_t m = first; m <= last; ++m) {
          if (found[r].start < code[m].end && code[m].start < found[r].end) {
            return "code changed in memory in " + code[m].path;
          }
        }
      }
      // The walk stops early only when the regions found fill the vector.
      if (static_cast<std::size_t>(regions) < found.size() || scan.walkEnd <= from) break;
      from = scan.walkEnd;
    }
    first = last + 1;
  }
  return std::string();
}

std::string changedCodeProblemText(int pagemapFd, const std::vector<Mapping>& code) {
  static const auto kPageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::array<std::uint64_t, 1024> entries;
  for (const Mapping& mapping : code) {
    // The kernel's own code ([vdso], [vsyscall]) has no file to differ from; any other mapping
    // without a file was refused before.
    if (mapping.path.empty() || mapping.path.front() != '/') continue;
    for (std::uint64_t page = mapping.start / kPageSize; page < mapping.end / kPageSize;) {
      const std::uint64_t count =
          std::min<std::uint64_t>(entries.size(), mapping.end / kPageSize - page);
      const ssize_t n = ::pread(pagemapFd, entries.data(), count * sizeof(std::uint64_t),
                                static_cast<off_t>(page * sizeof(std::uint64_t)));
      if (n <= 0 || n % sizeof(std::uint64_t) != 0) return "peer's page map is unreadable";
      const auto read = static_cast<std::size_t>(n) / sizeof(std::uint64_t);
      for (std::size_t i = 0; i < read; ++i) {
        if (pageChangedInMemory(entries[i])) {
          return "code changed in memory in " + mapping.path;
        }
      }
      page += read;
    }
  }
  return {};
}

std::string changedCodeProblem(int pagemapFd, const std::vector<Mapping>& code) {
  if (auto scanned = scanChangedCode(pagemapFd, code)) return std::move(*scanned);
  return changedCodeProblemText(pagemapFd, code);
}

std::optional<long> tracerPidOf(std::string_view statusText) {
  std::optional<std::string_view> value = posix::procField(statusText, "TracerPid");
  long pid = -1;
  if (!value || !takeNumber(*value, pid, 10, ' ')) return std::nullopt;
  return pid;
}

bool isTrustedPlace(const std::string& path) {
  return PlaceJudge().trusted(path, nullptr);
}

std::string runningCodeProblem(const ProcessView& process, const struct stat& executable,
                               bool hardened) {
  // No exec since the maps were opened: every query of them below fails after one, and
  // `executable` was opened after them, so it is the file this image runs.
  struct stat statusFile {};
  const auto tracer = readTracerPid(process.procDir, statusFile);
  if (!tracer) return "peer has gone";
  if (*tracer != 0) return "peer is being traced";
  if (hardened && !outOfItsUsersReach(statusFile)) return "hardened peer is dumpable";

  CodeMappings mappings = readCodeMappings(process.maps);
  if (!mappings.problem.empty()) return mappings.problem;
  PlaceJudge judge;
  // A library usually has several executable mappings.
  std::map<std::pair<std::uint64_t, std::string>, bool> trusted;
  auto isTrusted = [&](const Mapping& mapping) {
    auto [entry, added] = trusted.try_emplace({mapping.inode, mapping.path}, false);
    if (!added) return entry->second;
    TrustedPlaces& places = TrustedPlaces::shared();
    if (places.remembered(mapping)) return entry->second = true;
    entry->second = judge.trusted(mapping.path, &mapping);
    if (entry->second) places.remember(mapping);
    return entry->second;
  };
  // How the executable's mappings are named, asked of the kernel once and only when needed.
  std::optional<std::optional<FileIdentity>> mappedExecutable;
  auto isMappedExecutable = [&](const Mapping& mapping) {
    if (!mappedExecutable) mappedExecutable = mappedIdentity(process.executable);
    return *mappedExecutable && sameFile(mapping, **mappedExecutable);
  };
  for (const Mapping& mapping : mappings.code) {
    std::string problem = mappingProblem(mapping, executable, isTrusted, isMappedExecutable);
    if (!problem.empty()) return problem;
  }
  // Read last, on an image still there (it fails after an exec as the query did).
  return changedCodeProblem(process.pagemap, mappings.code);
}

std::string imageChangedProblem(const ProcessView& process) {
  // The cheapest question the image still answers: its first mapping, without a name.
  proc::MapQuery query{};
  query.size = sizeof query;
  query.queryFlags = proc::kCoveringOrNextVma;
  if (::ioctl(process.maps, proc::kMapQuery, &query) == 0) return {};
  if (errno == ENOTTY) {
    char first = 0;
    if (::pread(process.maps, &first, 1, 0) == 1) return {};
  }
  return "peer has gone or changed its image";
}

std::string namespaceProblem(int procDir) {
  struct stat peer {};
  // Ours never changes: the daemon enters no namespace once started.
  static const struct stat self = [] {
    struct stat status {};
    if (::stat("/proc/self/ns/user", &status) != 0) status.st_ino = 0;
    return status;
  }();
  if (::fstatat(procDir, "ns/user", &peer, 0) != 0 || self.st_ino == 0) {
    return "peer's user namespace is unknown";
  }
  if (peer.st_dev != self.st_dev || peer.st_ino != self.st_ino) {
    return "peer is in another user namespace";
  }
  return {};
}

}  // namespace security
