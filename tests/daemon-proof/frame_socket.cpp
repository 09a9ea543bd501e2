// The proof client's connection; see frame_socket.h. Single-threaded.
#include "tests/daemon-proof/frame_socket.h"

#include "platform/xpc/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/iokit/sleep_dropin.h"
#include "platform/posix/unix_socket.h"

namespace proof {

FrameSocket::FrameSocket(const std::string& path) {
  posix::UniqueFd fd = posix::connectUnix(path);
  // Each early return leaves fd_ empty, so open() turns true only once the hello is answered and
  // O_NONBLOCK is set.
  if (!fd || !xpc::answerHello(fd.get(), std::chrono::seconds(30))) return;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  fd_ = std::move(fd);
}

bool FrameSocket::call(std::uint32_t serial, Op op, const xpc::Values& args) {
  const auto frame = xpc::encodeCall(serial, static_cast<std::uint16_t>(op), args);
  if (!frame || !fd_) return false;
  std::size_t sent = 0;
  // The kernel may take part of a frame, so each round resumes at `sent`; a gap or a repeat would
  // garble the byte stream.
  while (sent < frame->size()) {
    const ssize_t n =
        ::send(fd(), frame->data() + sent, frame->size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Waits up to one second per round for room. A timeout or poll error ends the call with
      // false, even if part of the frame has gone out.
      pollfd wait{fd(), POLLOUT, 0};
      if (::poll(&wait, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool FrameSocket::receive(const std::function<void(const xpc::Message&)>& onMessage) {
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      // The socket is drained for now, so move on to cutting frames.
      if (errno == EAGAIN) break;
      return false;
    }
    inbox_.insert(inbox_.end(), buffer, buffer + n);
  }
  // One read may bring several messages or end inside one. inbox_ outlives the call, so a later
  // read can complete a split frame.
  for (;;) {
    auto [malformed, message] = xpc::takeFrame(inbox_);
    if (malformed) return false;
    if (!message) break;
    onMessage(*message);
  }
  return true;
}

int readSetting() {
  const iokit::SleepRead read = iokit::readSleepDisabled();
  // The outer test asks whether there was a reading, the inner one what it said: a reading of
  // false gives 0, no reading gives -1.
  return read.disabled ? (*read.disabled ? 1 : 0) : -1;
}

}  // namespace proof
