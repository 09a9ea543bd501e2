// Comparing processes by pidfd; see pidfd.h. Stateless; any thread.
#include "platform/xpc/pidfd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include "platform/posix/proc_file.h"

namespace xpc {
namespace {

constexpr long kPidfsMagic = 0x50494446;  // "PIDF": the file system of pidfds since Linux 6.9

bool isPidfs(int pidfd) {
  struct statfs fs {};
  return ::fstatfs(pidfd, &fs) == 0 && static_cast<long>(fs.f_type) == kPidfsMagic;
}

// PIDFD_GET_INFO (Linux 6.13 on): the pid in one call. Its first version, from the kernel's ABI.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupId;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::int32_t exitCode;
};
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t kPidfdInfoPid = 1;

}  // namespace

pid_t pidOfPidfd(int pidfd) {
  PidfdInfo info{};
  info.mask = kPidfdInfoPid;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) == 0 && (info.mask & kPidfdInfoPid) != 0) {
    return static_cast<pid_t>(info.pid);
  }
  if (errno == ESRCH) return -1;
  const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
  const auto fdinfo = posix::readProcFileAt(AT_FDCWD, path.c_str());
  const auto value = fdinfo ? posix::procField(*fdinfo, "Pid") : std::nullopt;
  pid_t pid = -1;
  if (!value ||
      std::from_chars(value->data(), value->data() + value->size(), pid).ec != std::errc())
    return -1;
  return pid;
}

// Signal 0 checks that the process still exists without disturbing it. Called through syscall():
// the C library's wrapper is declared without C linkage in some header versions.
bool isAlive(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

KnownProcess knownProcess(int pidfd) {
  struct stat status {};
  if (pidfd < 0 || ::fstat(pidfd, &status) != 0) return {};
  return {pidfd, status.st_dev, status.st_ino};
}

bool sameProcess(const KnownProcess& known, int other) {
  struct stat status {};
  if (known.pidfd < 0 || ::fstat(other, &status) != 0) return false;
  if (status.st_dev != known.device || status.st_ino != known.inode) return false;
  // One inode per process on pidfs; before it every pidfd shared one inode, and only the pids
  // tell: equal pids of two processes both alive at once are the same process.
  static const bool kInodePerProcess = isPidfs(known.pidfd);
  if (kInodePerProcess) return true;
  const pid_t pid = pidOfPidfd(other);
  return pid > 0 && pid == pidOfPidfd(known.pidfd) && isAlive(known.pidfd);
}

bool enablePidfdSenders(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, kSoPassPidfd, &on, sizeof on) == 0;
}

}  // namespace xpc
