// Who is on the other end of a Unix stream socket: the peer's process and its executable, found
// from the socket itself (the kernel's record of the connecting process), never from anything
// the peer sends. Stateless; any thread.
#pragma once

#include <sys/types.h>

#include "platform/posix/unique_fd.h"

namespace xpc {

// A connecting process as the listener found it when it connected: what the code-signing check
// judges (connection.h) and what later reads are compared against. The connection owns it.
struct PeerProcess {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);  // the user that connected, as the kernel recorded it
  // A pidfd of the connecting process; empty on kernels without SO_PEERPIDFD.
  posix::UniqueFd pidfd;
  // The peer's /proc directory: it keeps naming that very process, even after it exits and its
  // pid is reused; empty when it could not be opened.
  posix::UniqueFd procDir;
  // The executable the peer process runs, opened read-only; empty when it could not be opened
  // (the peer already exited, or its executable is not visible to us).
  posix::UniqueFd executable;
  // Its maps and pagemap, bound to the memory image it runs now: after an exec they read
  // nothing. Empty when they could not be opened.
  posix::UniqueFd maps;
  posix::UniqueFd pagemap;
};

// Preferred: SO_PEERPIDFD, which names the connecting process without a pid race; the pid behind
// it is read from the pidfd, its /proc directory opened, and the pidfd checked to be still alive
// afterwards, so the directory cannot belong to a later process that reused the pid.
// Fallback on kernels without SO_PEERPIDFD: SO_PEERCRED's pid, which is open to pid reuse
// between the peer's exit and our open.
PeerProcess identifyPeer(int socketFd);

}  // namespace xpc
