// Reading a connection's frames; see frame_reader.h. One thread at a time.
#include "platform/xpc/frame_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/pidfd.h"

namespace xpc {
namespace {

// Each receive() makes one non-blocking recvmsg, has senderOf() turn the control messages into a
// Stamp, and compares that with the allowed Sender. Only bytes that pass are appended to inbox_,
// where next() finds them; a refused read leaves the inbox as it was.
struct Stamp {
  pid_t pid = -1;
  posix::UniqueFd pidfd;
};

// What the kernel stamped on received bytes. Closes every descriptor passed along.
Stamp senderOf(msghdr& message) {
  Stamp sender;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      sender.pid = credentials.pid;
    } else if (c->cmsg_type == kScmPidfd && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;  // negative when the kernel could not make one (the writer is gone)
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      sender.pidfd = posix::UniqueFd(fd);
    } else if (c->cmsg_type == SCM_RIGHTS) {
      // cmsg_len includes the header, so that is subtracted first: two descriptors leave 8 bytes,
      // and 8 / 4 gives 2.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        ::close(fd);
      }
    }
  }
  return sender;
}

}  // namespace

FrameReader::Status FrameReader::receive(int fd, const Sender& sender) {
  std::array<std::uint8_t, kMaxFrame> chunk;
  iovec vector{chunk.data(), chunk.size()};
  // Room for both stamps and four passed descriptors; control data that does not fit sets
  // MSG_CTRUNC, which ends as kClosed below.
  alignas(cmsghdr) char
      control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Status::kOk : Status::kClosed;
  // This runs before any check can return, so passed descriptors are closed even when the read is
  // refused.
  const Stamp writer = senderOf(message);
  if (n == 0 || (message.msg_flags & MSG_CTRUNC) != 0) return Status::kClosed;
  if (sender.process.pidfd >= 0) {
    // A read without a pidfd stamp is refused too; there is no falling back to the pid number.
    if (!writer.pidfd || !sameProcess(sender.process, writer.pidfd.get())) {
      return Status::kForeignSender;
    }
  } else if (sender.pid >= 0 && writer.pid != sender.pid) {
    return Status::kForeignSender;
  }
  inbox_.insert(inbox_.end(), chunk.begin(), chunk.begin() + n);
  return Status::kOk;
}

}  // namespace xpc
