// What runs inside another process, judged from /proc: whether its executable file is one only
// root can have written, whether the code mapped executable in it is its own executable and
// libraries from places only root can change, whether a debugger is attached, whether other
// processes of its user may reach into it, and whether it lives in our user namespace.
//
// A signature says what a file holds; these checks say that the process still runs that file's
// code and nothing else, and that no other process of the same user can change that later.
// The parsers are pure; the checks read /proc through a directory descriptor that stays bound to
// one process. Stateless; safe on any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace security {

// No client program comes near this size; a larger file is refused before it is read, so a
// huge (sparse) file cannot keep the checker busy.
inline constexpr std::uint64_t kMaxClientExecutableSize = std::uint64_t{64} << 20;

// Why `file` may not be a client's executable; empty when it may: a regular file owned by root,
// writable by nobody else, at most kMaxClientExecutableSize bytes.
std::string executableFileProblem(const struct stat& file);

// One mapping of /proc/PID/smaps: its header line and the fields the checks need.
struct Mapping {
  bool writable = false;
  bool executable = false;
  unsigned devMajor = 0;
  unsigned devMinor = 0;
  std::uint64_t inode = 0;
  std::string path;               // empty when anonymous; "[vdso]" and the like for the kernel's
  std::uint64_t anonymousKb = 0;  // pages that no longer hold the file's bytes ("Anonymous:")
};

// Every mapping of an smaps text; nothing when a header line does not parse.
std::optional<std::vector<Mapping>> parseSmaps(std::string_view text);

// The "TracerPid:" of a /proc/PID/status text; nothing when absent.
std::optional<long> tracerPidOf(std::string_view statusText);

// True when `path` names a regular file that only root can have put there or changed: the file
// and every directory above it are owned by root and writable by no other user or group.
bool isTrustedPlace(const std::string& path);

// Why executable mapping `mapping` is not acceptable code in a process running `executable`;
// empty when it is: the executable itself, the kernel's vDSO, or a file from a trusted place
// (`trusted` decides, so tests can pass a table) whose pages are untouched in memory.
template <typename Trusted>
std::string mappingProblem(const Mapping& mapping, const struct stat& executable,
                           const Trusted& trusted);

// Everything about the process behind `procDir` (an open /proc/PID directory) that the
// signature of `executable` cannot vouch for; empty when nothing is wrong. `hardened`: the
// executable was signed with the hardened runtime option, so the process must be out of reach
// of its own user (not dumpable).
std::string runningCodeProblem(int procDir, const struct stat& executable, bool hardened);

// Why the process behind `procDir` may not be checked at all; empty when it may: it lives in our
// own user namespace (in a namespace of its own a user can fake what /proc shows of it).
std::string namespaceProblem(int procDir);

}  // namespace security

#include "platform/security/running_code_inl.h"
