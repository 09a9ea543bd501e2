// Identifying a socket's peer process and opening its executable. Stateless; any thread.
#include "platform/xpc/peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace xpc {
namespace {

using posix::UniqueFd;

// The pid a pidfd stands for, from /proc/self/fdinfo: -1 once the process has exited, 0 when it
// lives in a pid namespace we cannot see into.
pid_t pidOfPidfd(int pidfd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return -1;
  char line[256];
  while (std::fgets(line, sizeof line, file.get())) {
    int pid = 0;
    if (std::sscanf(line, "Pid: %d", &pid) == 1) return pid;
  }
  return -1;
}

// Signal 0 checks that the process still exists without disturbing it. Called through syscall():
// the C library's wrapper is declared without C linkage in some header versions.
bool isAlive(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

UniqueFd openProcDir(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The peer `pid`, whose /proc directory is `dir`, with its executable opened from there.
PeerIdentity identityOf(pid_t pid, UniqueFd dir) {
  PeerIdentity peer;
  peer.pid = pid;
  peer.executable = UniqueFd(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC));
  peer.procDir = std::move(dir);
  return peer;
}

// SO_PEERPIDFD path: nothing when the kernel does not know the option.
std::optional<PeerIdentity> identifyByPidfd(int socketFd) {
  int raw = -1;
  socklen_t length = sizeof raw;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &raw, &length) != 0) {
    if (errno == ENOPROTOOPT || errno == EINVAL) return std::nullopt;
    return PeerIdentity{};
  }
  const UniqueFd pidfd = UniqueFd(raw);
  const pid_t pid = pidOfPidfd(pidfd.get());
  if (pid <= 0) return PeerIdentity{};
  UniqueFd dir = openProcDir(pid);
  // Alive after the open: the pid was not reused in between, so `dir` is the peer's directory,
  // and a /proc directory keeps naming that process even if the pid is reused later.
  if (!dir || !isAlive(pidfd.get())) return PeerIdentity{};
  return identityOf(pid, std::move(dir));
}

PeerIdentity identifyByCredentials(int socketFd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return {};
  if (credentials.pid <= 0) return {};
  UniqueFd dir = openProcDir(credentials.pid);
  if (!dir) return {};
  return identityOf(credentials.pid, std::move(dir));
}

uid_t userOf(int socketFd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return static_cast<uid_t>(-1);
  }
  return credentials.uid;
}

}  // namespace

PeerIdentity identifyPeer(int socketFd) {
  auto peer = identifyByPidfd(socketFd);
  if (!peer) peer = identifyByCredentials(socketFd);
  peer->uid = userOf(socketFd);
  return std::move(*peer);
}

}  // namespace xpc
