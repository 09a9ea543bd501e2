// Identifying a socket's peer process and opening its executable. Stateless; any thread.
#include "platform/xpc/peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/xpc/pidfd.h"

namespace xpc {
namespace {

using posix::UniqueFd;

UniqueFd openProcDir(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid);
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The peer `pid`, whose /proc directory is `dir`, with its executable opened from there.
PeerProcess identityOf(pid_t pid, UniqueFd dir) {
  PeerProcess peer;
  peer.pid = pid;
  // The image first: an exec after these opens leaves them reading nothing, so the executable
  // opened next is the image's own whenever they still read something.
  peer.maps = UniqueFd(::openat(dir.get(), "maps", O_RDONLY | O_CLOEXEC));
  peer.pagemap = UniqueFd(::openat(dir.get(), "pagemap", O_RDONLY | O_CLOEXEC));
  peer.executable = UniqueFd(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC));
  peer.procDir = std::move(dir);
  return peer;
}

// SO_PEERPIDFD path: nothing when the kernel does not know the option.
std::optional<PeerProcess> identifyByPidfd(int socketFd) {
  int raw = -1;
  socklen_t length = sizeof raw;
  if (::getsockopt(socketFd, SOL_SOCKET, kSoPeerPidfd, &raw, &length) != 0) {
    if (errno == ENOPROTOOPT || errno == EINVAL) return std::nullopt;
    return PeerProcess{};
  }
  UniqueFd pidfd = UniqueFd(raw);
  const pid_t pid = pidOfPidfd(pidfd.get());
  if (pid <= 0) return PeerProcess{};
  UniqueFd dir = openProcDir(pid);
  // Alive after the open: the pid was not reused in between, so `dir` is the peer's directory,
  // and a /proc directory keeps naming that process even if the pid is reused later.
  if (!dir || !isAlive(pidfd.get())) return PeerProcess{};
  PeerProcess peer = identityOf(pid, std::move(dir));
  peer.pidfd = std::move(pidfd);
  return peer;
}

PeerProcess identifyByCredentials(int socketFd) {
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

PeerProcess identifyPeer(int socketFd) {
  auto peer = identifyByPidfd(socketFd);
  if (!peer) peer = identifyByCredentials(socketFd);
  peer->uid = userOf(socketFd);
  return std::move(*peer);
}

}  // namespace xpc
