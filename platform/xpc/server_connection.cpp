// A listener's connection: reads frames, hands calls to the exported object, writes answers.
// All state is owned by the listener's queue; see server_connection.h.
#include "platform/xpc/server_connection.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

namespace xpc {

ServerConnection::ServerConnection(dispatch::Queue& queue, Socket socket, PeerIdentity peer,
                                   PeerCheck check)
    : queue_(queue),
      socket_(std::make_unique<Socket>(std::move(socket))),
      peer_(std::move(peer)),
      check_(std::move(check)) {}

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
  return peer_.executable && check_ && check_(fdOf(peer_.executable), *requirement_);
}

void ServerConnection::resumeNow() {
  if (state_ != State::kSuspended) return;
  // The check comes before the first read, so no message of a failing peer is ever decoded.
  if (!peerSatisfiesRequirement()) return invalidateNow();
  state_ = State::kRunning;
  peer_.executable.reset();
  readIfRoom();
}

void ServerConnection::invalidateNow() {
  if (state_ == State::kInvalid) return;
  state_ = State::kInvalid;
  auto self = shared_from_this();  // the ended callback may drop the last other reference
  std::error_code ignored;
  socket_->shutdown(Socket::shutdown_both, ignored);
  socket_->close(ignored);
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
  if (state_ != State::kRunning || reading_ || pending_ >= kMaxPendingCalls) return;
  readHeader();
}

void ServerConnection::readHeader() {
  reading_ = true;
  asio::async_read(*socket_, asio::buffer(header_),
                   [self = shared_from_this()](const std::error_code& error, std::size_t) {
                     self->onHeader(error);
                   });
}

void ServerConnection::onHeader(const std::error_code& error) {
  if (error || state_ != State::kRunning) return invalidateNow();
  const auto length = payloadLength(header_);
  if (!length) return invalidateNow();
  payload_.resize(*length);
  asio::async_read(
      *socket_, asio::buffer(payload_),
      [self = shared_from_this()](const std::error_code& e, std::size_t) { self->onPayload(e); });
}

void ServerConnection::onPayload(const std::error_code& error) {
  reading_ = false;
  if (error || state_ != State::kRunning) return invalidateNow();
  const auto message = decodePayload(payload_);
  // A listener's peer only ever calls; a reply or an error from it is a protocol violation.
  if (!message || message->kind != Kind::kCall) return invalidateNow();
  deliverCall(*message);
  readIfRoom();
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

void ServerConnection::deliverReply(Frame frame) {
  queue_.async([self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->queueWrite(std::move(frame));
  });
}

void ServerConnection::queueWrite(Frame frame) {
  if (state_ == State::kInvalid) return;
  writes_.push_back(std::move(frame));
  if (!writing_) writeNext();
}

void ServerConnection::writeNext() {
  writing_ = true;
  asio::async_write(*socket_, asio::buffer(writes_.front()),
                    [self = shared_from_this()](const std::error_code& error, std::size_t) {
                      self->writes_.pop_front();
                      self->writing_ = false;
                      --self->pending_;
                      if (error) return self->invalidateNow();
                      if (self->state_ == State::kInvalid) return;
                      if (!self->writes_.empty()) self->writeNext();
                      self->readIfRoom();
                    });
}

}  // namespace xpc
