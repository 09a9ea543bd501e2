// The client's connection to the sleep service; see service_connection.h.
#include "sleephelper/client/service_connection.h"

#include <sys/socket.h>
#include <cerrno>

#include "platform/posix/unix_socket.h"
#include "vantorel/sleephold.h"

namespace holdclient {

int ServiceConnection::open(const std::string& path) {
  close();
  socket_ = posix::connectUnix(path, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (socket_) return SLEEPHOLD_OK;
  // No file at the path: nothing installed it. A file nobody listens on (a daemon that is not
  // running, a socket unit stopped), or a listener with a full backlog: not running now.
  return errno == ENOENT || errno == ENOTDIR ? SLEEPHOLD_ERR_NOT_INSTALLED
                                             : SLEEPHOLD_ERR_NOT_RUNNING;
}

void ServiceConnection::close() {
  socket_.reset();
  greeted_ = false;
  inbox_.clear();
}

bool ServiceConnection::call(std::uint32_t serial, std::uint16_t op, const xpc::Values& args) {
  const auto frame = xpc::encodeCall(serial, op, args);
  // A call frame is a few bytes: it fits in an empty socket buffer, so a non-blocking send that
  // cannot take it means a connection that no longer reads.
  return socket_ && frame && posix::sendAll(socket_.get(), *frame);
}

ServiceConnection::Event ServiceConnection::read() {
  if (auto event = takeFrame()) return *event;
  std::uint8_t chunk[xpc::kMaxFrame];
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Event::kNothing;
    if (n <= 0) return Event::kClosed;
    inbox_.insert(inbox_.end(), chunk, chunk + n);
    if (auto event = takeFrame()) return *event;
  }
}

std::optional<ServiceConnection::Event> ServiceConnection::takeFrame() {
  auto [malformed, message] = xpc::takeFrame(inbox_);
  if (malformed) return Event::kMalformed;
  if (!message) return std::nullopt;
  if (!greeted_) {
    // The service's first frame is its hello, sent once it has admitted us; our first frame
    // must echo it.
    if (message->kind != xpc::Kind::kHello ||
        !posix::sendAll(socket_.get(), xpc::encodeHello(message->nonce))) {
      return Event::kMalformed;
    }
    greeted_ = true;
    return Event::kGreeted;
  }
  if (message->kind != xpc::Kind::kReply && message->kind != xpc::Kind::kError) {
    return Event::kMalformed;
  }
  message_ = std::move(*message);
  return Event::kMessage;
}

}  // namespace holdclient
