// What runs inside another process, judged from /proc: whether its executable file is one only
// root can have written, whether the code mapped executable in it is its own executable and
// libraries from places only root can change (the very files found there, by device and inode),
// whether any of that code was changed in memory, whether a debugger is attached, whether other
// processes of its user may reach into it, and whether it lives in our user namespace.
//
// A signature says what a file holds; these checks say that the process still runs that file's
// code and nothing else, and that no other process of the same user can change that later.
// The parsers are pure; the checks read /proc through descriptors that stay bound to one process
// (its directory) and to one memory image of it (its maps and pagemap, opened when it
// connected): after an exec they read nothing, so an exec is never mistaken for the image that
// was checked. The work of one check is bounded whatever the process does. Stateless; safe on
// any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/mapped_file.h"

namespace security {

// No client program comes near this size; a larger file is refused before it is read, so a
// huge (sparse) file cannot keep the checker busy.
inline constexpr std::uint64_t kMaxClientExecutableSize = std::uint64_t{64} << 20;
// A client has a few dozen mappings and a few MiB of code. A process past either bound is
// refused as soon as it is seen, so that one check reads at most this much of /proc.
inline constexpr std::size_t kMaxMappings = 4096;
inline constexpr std::uint64_t kMaxCodeBytes = std::uint64_t{256} << 20;
// And the names of the files its code comes from take at most this much memory of the checker.
inline constexpr std::size_t kMaxCodeNameBytes = std::size_t{1} << 20;

// Why `file` may not be a client's executable; empty when it may: a regular file owned by root,
// writable by nobody else, at most kMaxClientExecutableSize bytes.
std::string executableFileProblem(const struct stat& file);

// Why the executable `file` of a runtime-signed client does not keep it out of its user's reach;
// empty when it does: readable by no user but root, so the kernel makes the process
// non-dumpable from its exec on, before any of its code runs (a readable one is dumpable until
// its own start-up code turns that off, long enough for its user to open its memory).
std::string unreadableExecutableProblem(const struct stat& file);

// One line of /proc/PID/maps.
struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool writable = false;
  bool executable = false;
  unsigned devMajor = 0;
  unsigned devMinor = 0;
  std::uint64_t inode = 0;
  std::string path;  // empty when anonymous; "[vdso]" and the like for the kernel's
};

// One maps line; nothing when it does not parse.
std::optional<Mapping> parseMapsLine(std::string_view line);

// The executable mappings of the process whose /proc/PID/maps is open as `mapsFd`; or why they
// cannot be had (gone or exec'd since the open, unreadable, more than kMaxMappings mappings or
// kMaxCodeBytes of code: refused without reading further). The kernel hands over the executable
// mappings alone where it can (queryCodeMappings(): nothing where it cannot), so other mappings
// cost nothing; else the text is read from its start in bounded pieces, every line counted
// (readCodeMappingsText()).
struct CodeMappings {
  std::vector<Mapping> code;
  std::string problem;
};
CodeMappings readCodeMappings(int mapsFd);
std::optional<CodeMappings> queryCodeMappings(int mapsFd);
CodeMappings readCodeMappingsText(int mapsFd);

// Whether a /proc/PID/pagemap entry shows a page that no longer holds its file's bytes: present
// as an anonymous page (a private copy, written through a debugger or /proc/PID/mem) or swapped
// out (only anonymous pages are).
bool pageChangedInMemory(std::uint64_t entry);

// Why the code pages of the file mappings in `code` are not all their files' bytes, from the
// pagemap open as `pagemapFd`; empty when they are. The kernel looks for such a page itself
// where it can (scanChangedCode(): nothing where it cannot); else every page's entry is read
// (changedCodeProblemText()).
std::string changedCodeProblem(int pagemapFd, const std::vector<Mapping>& code);
std::optional<std::string> scanChangedCode(int pagemapFd, const std::vector<Mapping>& code);
std::string changedCodeProblemText(int pagemapFd, const std::vector<Mapping>& code);

// The "TracerPid:" of a /proc/PID/status text; nothing when absent.
std::optional<long> tracerPidOf(std::string_view statusText);

// True when `path` names a regular file that only root can have put there or changed: the file
// and every directory above it are owned by root and writable by no other user or group.
bool isTrustedPlace(const std::string& path);

// Why executable mapping `mapping` is not acceptable code in a process running `executable`;
// empty when it is: the executable itself or the kernel's own code ([vdso], [vsyscall]), or else
// the file that `trusted(mapping)` finds at the mapping's path in a trusted place, by the same
// device and inode. Where the mapping's device and inode are not `executable`'s status, and the
// file at its path is not trusted, `isMappedExecutable(mapping)` says whether it is how the kernel
// names a mapping of the executable (on an overlay, not its status: mapped_file.h). Tests pass
// tables.
template <typename Trusted, typename MappedExecutable>
std::string mappingProblem(const Mapping& mapping, const struct stat& executable,
                           const Trusted& trusted, const MappedExecutable& isMappedExecutable);

// A connected process as the checks see it: descriptors opened when it connected.
struct ProcessView {
  int procDir = -1;     // /proc/PID, bound to that very process
  int maps = -1;        // /proc/PID/maps, bound to the memory image it ran then
  int pagemap = -1;     // /proc/PID/pagemap, likewise
  int executable = -1;  // its executable, opened through /proc/PID/exe after those
};

// Everything about the process that the signature of `executable` cannot vouch for; empty when
// nothing is wrong. `hardened`: the executable was signed with the hardened runtime option, so
// the process must be out of reach of its own user (not dumpable).
std::string runningCodeProblem(const ProcessView& process, const struct stat& executable,
                               bool hardened);

// Why the admitted process no longer runs the image that was checked; empty while it does: the
// memory image is still the one it had when it connected (an exec replaces it, even of the same
// file, and with it the executable). One system call; run on every call it makes.
std::string imageChangedProblem(const ProcessView& process);

// Why the process behind `procDir` may not be checked at all; empty when it may: it lives in our
// own user namespace (in a namespace of its own a user can fake what /proc shows of it).
std::string namespaceProblem(int procDir);

}  // namespace security

#include "platform/security/running_code_inl.h"
