// The sending half of a service connection, with one path to the socket: a frame is sent at
// once, by whichever thread gives it, until the socket is full; what is left waits, in order,
// until the socket is writable again and the connection's queue calls flush(). The socket is
// written only under the outbox's lock, so frames never interleave, and never after close().
// Thread-safe.
#pragma once

#include <deque>
#include <mutex>

#include "platform/xpc/wire.h"

namespace xpc {

class Outbox {
 public:
  explicit Outbox(int fd) : fd_(fd) {}

  struct Progress {
    bool failed = false;     // the socket refused the bytes: the connection is over
    bool mustWait = false;   // the socket just filled up: wait for it to become writable,
                             // then call flush()
    int answersWritten = 0;  // answers (frames pushed with `answer`) now wholly written
  };

  // Sends `frame` after everything queued before it.
  Progress push(Frame frame, bool answer);
  // Sends what waits, once the socket has become writable.
  Progress flush();
  // From now on nothing is written and the descriptor is never touched again.
  void close();

 private:
  struct Entry {
    Frame frame;
    bool answer = false;
  };
  Progress sendLocked();

  std::mutex mutex_;
  int fd_;                     // -1 once closed
  bool waiting_ = false;       // a wait for writability is under way
  std::deque<Entry> frames_;   // the front may be partly sent
  std::size_t frontSent_ = 0;  // bytes of the front already sent
};

}  // namespace xpc
