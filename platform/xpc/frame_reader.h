// The receiving half of a service connection: reads what the socket holds, checks who wrote it,
// and cuts the bytes into messages. Knows nothing of queues or of the protocol's meaning, so it
// can be driven over a socketpair in tests. Owned by one thread at a time (the connection's
// queue).
#pragma once

#include <sys/types.h>

#include "platform/xpc/pidfd.h"
#include "platform/xpc/wire.h"

namespace xpc {

class FrameReader {
 public:
  enum class Status {
    kOk,             // read what there was (possibly nothing)
    kClosed,         // end of stream or a socket error
    kForeignSender,  // bytes written by a process other than the one allowed
  };

  // The one process allowed to write. By pidfd where the socket stamps reads with one
  // (pidfd.h): a pid number can come back to another process. Else by pid; -1 allows any.
  struct Sender {
    pid_t pid = -1;
    KnownProcess process;  // by pidfd when its pidfd >= 0
  };

  // Reads what the non-blocking socket `fd` holds now. The kernel stamps every read with its
  // writer (SO_PASSCRED, SO_PASSPIDFD) and never joins bytes of two writers in one read, so each
  // read has one sender. Descriptors passed along are closed at once: this protocol carries
  // none.
  Status receive(int fd, const Sender& sender);

  // Takes the next complete message out of what was received (wire.h's takeFrame).
  TakenFrame next() { return takeFrame(inbox_); }

  // True while bytes of a frame not yet complete are waiting for the rest.
  bool holdsPartialFrame() const { return !inbox_.empty(); }

 private:
  Frame inbox_;  // received and not yet taken: less than two frames
};

}  // namespace xpc
