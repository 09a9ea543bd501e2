// Processes named by pidfds: a pidfd keeps naming one process for as long as it is open, even
// after that process exits and its pid number goes to another, so who wrote to a socket and who
// connected to it are compared by pidfd wherever the kernel gives one. The kernel's options for
// this are defined here too, for C library headers older than the kernel. Stateless; any thread.
#pragma once

#include <sys/types.h>

namespace xpc {

// <sys/socket.h> of older C libraries lacks them; the values are the kernel's ABI.
inline constexpr int kSoPassPidfd = 76;  // SO_PASSPIDFD: stamp received bytes with a pidfd
inline constexpr int kSoPeerPidfd = 77;  // SO_PEERPIDFD: a pidfd of the connecting process
inline constexpr int kScmPidfd = 0x04;   // SCM_PIDFD: the stamp's control message type

// The pid a pidfd stands for: -1 once the process has exited (or on error), 0 when it lives in a
// pid namespace we cannot see into.
pid_t pidOfPidfd(int pidfd);

// Whether the process still exists.
bool isAlive(int pidfd);

// A process to compare others with: its pidfd and that pidfd's status, taken once.
struct KnownProcess {
  int pidfd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
KnownProcess knownProcess(int pidfd);

// Whether `other` names the same process as `known`. Where pidfds are files of their own
// (pidfs), a process has one inode for its whole life; elsewhere two live processes never share
// a pid.
bool sameProcess(const KnownProcess& known, int other);

// Asks the kernel to stamp every read of stream socket `fd` with a pidfd of its writer; false
// where the kernel cannot.
bool enablePidfdSenders(int fd);

}  // namespace xpc
