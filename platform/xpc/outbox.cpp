// A connection's outgoing frames; see outbox.h. Thread-safe.
#include "platform/xpc/outbox.h"

#include <sys/socket.h>

#include <cerrno>

namespace xpc {

// Queues the frame even when the socket has room, so sendLocked() stays the one place that writes.
// After close() the frame is dropped, and the empty Progress reports neither failure nor wait.
Outbox::Progress Outbox::push(Frame frame, bool answer) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return {};
  frames_.push_back({std::move(frame), answer});
  // Behind frames that wait for room: the wait's flush sends this one too, in order.
  if (waiting_) return {};
  return sendLocked();
}

Outbox::Progress Outbox::flush() {
  std::lock_guard lock(mutex_);
  // Cleared before sending: sendLocked() sets it again if the socket refills, and left set it
  // would make each later push() only queue.
  waiting_ = false;
  if (fd_ < 0) return {};
  return sendLocked();
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
  frames_.clear();
}

Outbox::Progress Outbox::sendLocked() {
  Progress progress;
  while (!frames_.empty()) {
    const Frame& front = frames_.front().frame;
    const ssize_t n = ::send(fd_, front.data() + frontSent_, front.size() - frontSent_,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waiting_ = progress.mustWait = true;
      return progress;
    }
    if (n <= 0) {
      progress.failed = true;
      return progress;
    }
    // A short write keeps the frame in front: with 4 of 10 bytes sent, the next send starts at
    // offset 4.
    frontSent_ += static_cast<std::size_t>(n);
    if (frontSent_ < front.size()) continue;
    if (frames_.front().answer) ++progress.answersWritten;
    frames_.pop_front();
    frontSent_ = 0;
  }
  return progress;
}

}  // namespace xpc
