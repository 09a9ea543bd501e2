// A listener's connection: reads frames, hands calls to the exported object, writes answers.
// All state is owned by the listener's queue; see server_connection.h.
#include "platform/xpc/server_connection.h"

#include <sys/socket.h>
#include <unistd.h>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <span>

namespace xpc {

ServerConnection::ServerConnection(dispatch::Queue& queue, dispatch::Queue& checkQueue,
                                   Socket socket, PeerIdentity peer, PeerCheck check)
    : queue_(queue),
      checkQueue_(checkQueue),
      socket_(std::make_unique<Socket>(std::move(socket))),
      peer_(std::move(peer)),
      check_(std::move(check)) {
  out_.fd = socket_->native_handle();
}

void ServerConnection::setEndedCallback(std::function<void(ServerConnection*)> ended) {
  ended_ = std::move(ended);
}

void ServerConnection::setCodeSigningRequirement(std::string requirement) {
  requirement_ = std::move(requirement);
}

void ServerConnection::setExportedInterface(InterfaceRef interface) {
  interface_ = std::move(interface);
}

void ServerConnection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  object_ = std::move(object);
}

void ServerConnection::setInvalidationHandler(std::function<void()> handler) {
  invalidationHandler_ = std::move(handler);
}

void ServerConnection::setInterruptionHandler(std::function<void()> handler) {
  interruptionHandler_ = std::move(handler);
}

void ServerConnection::onQueue(std::function<void()> work) {
  if (queue_.isCurrent()) {
    work();
  } else {
    queue_.async(std::move(work));
  }
}

void ServerConnection::resume() {
  onQueue([self = shared_from_this()] { self->resumeNow(); });
}

void ServerConnection::invalidate() {
  onQueue([self = shared_from_this()] { self->invalidateNow(); });
}

bool ServerConnection::peerSatisfiesRequirement() const {
  if (!requirement_) return true;
  // No executable (the peer is gone or hidden from us) cannot satisfy anything.
  return peer_.executable && check_ && check_(peer_.executable.get(), *requirement_);
}

void ServerConnection::resumeNow() {
  if (state_ != State::kSuspended) return;
  if (!requirement_) return startReading();
  // The check comes before the first read, so no message of a failing peer is ever decoded.
  state_ = State::kChecking;
  checkQueue_.async([self = shared_from_this()] {
    const bool admitted = self->peerSatisfiesRequirement();
    self->queue_.async([self, admitted] { self->admit(admitted); });
  });
}

void ServerConnection::admit(bool admitted) {
  if (state_ != State::kChecking) return;  // invalidated while the check ran
  if (!admitted) return invalidateNow();
  startReading();
}

void ServerConnection::startReading() {
  state_ = State::kRunning;
  peer_.executable.reset();
  readIfRoom();
}

void ServerConnection::invalidateNow() {
  if (state_ == State::kInvalid) return;
  state_ = State::kInvalid;
  auto self = shared_from_this();  // the ended callback may drop the last other reference
  {
    // No answering thread may write to the descriptor once it is closed (its number may be
    // reused at once).
    std::lock_guard lock(out_.mutex);
    out_.fd = -1;
    std::error_code ignored;
    socket_->shutdown(Socket::shutdown_both, ignored);
    socket_->close(ignored);
  }
  // Operations still pending complete with operation_aborted without touching the socket.
  socket_.reset();
  auto handler = std::move(invalidationHandler_);
  invalidationHandler_ = nullptr;
  interruptionHandler_ = nullptr;
  object_.reset();
  interface_.reset();
  if (handler) handler();
  if (ended_) {
    auto ended = std::move(ended_);
    ended_ = nullptr;
    ended(this);
  }
}

void ServerConnection::readIfRoom() {
  if (state_ != State::kRunning || reading_ || !deliverBuffered()) return;
  if (pending_ >= kMaxPendingCalls) return;
  reading_ = true;
  socket_->async_wait(Socket::wait_read, [self = shared_from_this()](const std::error_code& e) {
    self->reading_ = false;
    self->onReadable(e);
  });
}

void ServerConnection::onReadable(const std::error_code& error) {
  if (error || state_ != State::kRunning || !receive()) return invalidateNow();
  readIfRoom();
}

namespace {

// The pid the kernel stamped on received bytes (SO_PASSCRED), or -1. Descriptors a peer passed
// along are closed at once: this protocol carries none.
pid_t senderOf(msghdr& message) {
  pid_t sender = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      sender = credentials.pid;
    } else if (c->cmsg_type == SCM_RIGHTS) {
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

bool ServerConnection::receive() {
  std::array<std::uint8_t, kMaxFrame> chunk;
  iovec vector{chunk.data(), chunk.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket_->native_handle(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
  const pid_t sender = senderOf(message);
  if (n == 0 || (message.msg_flags & MSG_CTRUNC) != 0) return false;
  // The kernel never joins bytes of different writers in one read, so each read has one sender.
  // Only the process that connected, and was checked, may speak on the connection: a child it
  // forked, or whatever holds a copy of its descriptor, may not.
  if (requirement_ && sender != peer_.pid) return false;
  inbox_.insert(inbox_.end(), chunk.begin(), chunk.begin() + n);
  return true;
}

bool ServerConnection::deliverBuffered() {
  while (state_ == State::kRunning && pending_ < kMaxPendingCalls && inbox_.size() >= kHeaderSize) {
    const auto length = payloadLength(std::span(inbox_).first<kHeaderSize>());
    if (!length) {
      invalidateNow();
      break;
    }
    if (inbox_.size() < kHeaderSize + *length) break;
    const auto message = decodePayload(std::span(inbox_).subspan(kHeaderSize, *length));
    inbox_.erase(inbox_.begin(),
                 inbox_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + *length));
    // A listener's peer only ever calls; a reply or an error from it is a protocol violation.
    if (!message || message->kind != Kind::kCall) {
      invalidateNow();
      break;
    }
    deliverCall(*message);
  }
  return state_ == State::kRunning;
}

void ServerConnection::deliverCall(const Message& call) {
  if (!interface_ || !object_ || call.op >= interface_->size()) return invalidateNow();
  const Method& method = (*interface_)[call.op];
  if (signatureOf(call.values) != method.arguments) return invalidateNow();
  ++pending_;
  // Hold the object and interface: the method may invalidate the connection, which drops them.
  const auto object = object_;
  const auto interface = interface_;
  method.invoke(*object, call.values,
                std::make_shared<Reply>(weak_from_this(), call.serial, method.reply));
}

namespace {

// Writes what the socket takes now without waiting; the count, or -1 with errno.
ssize_t sendNow(int fd, const Frame& frame) {
  ssize_t n;
  do {
    n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

void ServerConnection::deliverReply(Frame frame) {
  std::unique_lock lock(out_.mutex);
  if (out_.fd < 0) return;
  if (out_.queued) {
    out_.frames.push_back(std::move(frame));
    return;
  }
  const ssize_t n = sendNow(out_.fd, frame);
  if (n == static_cast<ssize_t>(frame.size())) {
    lock.unlock();
    return answered();
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    lock.unlock();
    return invalidate();
  }
  // The socket is full: the rest of this frame, and every answer after it, go through the queue.
  if (n > 0) frame.erase(frame.begin(), frame.begin() + n);
  out_.frames.push_back(std::move(frame));
  out_.queued = true;
  lock.unlock();
  queue_.async([self = shared_from_this()] { self->writeNext(); });
}

void ServerConnection::answered() {
  if (pending_.fetch_sub(1) == kMaxPendingCalls) {
    onQueue([self = shared_from_this()] { self->readIfRoom(); });
  }
}

void ServerConnection::writeNext() {
  const Frame* front = nullptr;
  {
    std::lock_guard lock(out_.mutex);
    if (out_.fd < 0) return;
    front = &out_.frames.front();  // stays put: the deque only grows at the back meanwhile
  }
  asio::async_write(*socket_, asio::buffer(*front),
                    [self = shared_from_this()](const std::error_code& error, std::size_t) {
                      bool more = false;
                      {
                        std::lock_guard lock(self->out_.mutex);
                        self->out_.frames.pop_front();
                        more = !self->out_.frames.empty();
                        self->out_.queued = more;
                      }
                      if (error) return self->invalidateNow();
                      self->answered();
                      if (self->state_ == State::kInvalid) return;
                      if (more) self->writeNext();
                    });
}

}  // namespace xpc
