// A listener's connection: the state machine of server_connection.h over a FrameReader and an
// Outbox. All state is owned by the listener's queue; its steps check that they run there.
#include "platform/xpc/server_connection.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/dispatch/queue_check.h"
#include "platform/security/running_code.h"
#include "platform/xpc/pidfd.h"

namespace xpc {
namespace {

// The path of an open file as this process sees it; empty when it cannot be told.
std::string pathOf(int fd) {
  if (fd < 0) return {};
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

ServerConnection::ServerConnection(std::shared_ptr<ListenerShared> shared, Socket socket,
                                   PeerProcess peer)
    : shared_(std::move(shared)),
      socket_(std::make_unique<Socket>(std::move(socket))),
      frameTimer_(std::make_unique<asio::steady_timer>(shared_->queue->context())),
      peer_(std::move(peer)),
      executablePath_(pathOf(peer_.executable.get())),
      // Where the kernel cannot stamp reads with a pidfd, the writer is known by pid alone.
      stampsPidfds_(shared_->stampsPidfds && peer_.pidfd),
      outbox_(socket_->native_handle()) {}

void ServerConnection::setEndedCallback(std::function<void()> ended) {
  ended_ = std::move(ended);
}

void ServerConnection::setCodeSigningRequirement(std::string requirement) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  ListenerShared& shared = *shared_;
  if (!shared.requirement || shared.requirementText != requirement) {
    shared.requirement = security::CompiledRequirement::compile(requirement);
    shared.requirementText = std::move(requirement);
  }
  requirement_ = shared.requirement;
  hasRequirement_ = true;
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
  if (queue().isCurrent()) {
    work();
  } else {
    queue().async(std::move(work));
  }
}

void ServerConnection::resume() {
  onQueue([self = shared_from_this()] { self->resumeNow(); });
}

void ServerConnection::invalidate() {
  onQueue([self = shared_from_this()] { self->invalidateNow(); });
}

void ServerConnection::resumeNow() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (state_ != State::kSuspended) return;
  if (!hasRequirement_) return greet();
  state_ = State::kChecking;
  watchWhileChecking();
  shared_->checkTurns.add(peer_.uid, [self = shared_from_this()] { self->runCheck(); });
  startNextCheck(shared_);
}

void startNextCheck(const std::shared_ptr<ListenerShared>& shared) {
  DISPATCH_ASSERT_ON_QUEUE(*shared->queue);
  if (shared->checkRunning) return;
  auto check = shared->checkTurns.next();
  if (!check) return;
  shared->checkRunning = true;
  shared->checkQueue->async(std::move(*check));
}

void checkFinished(const std::shared_ptr<ListenerShared>& shared) {
  DISPATCH_ASSERT_ON_QUEUE(*shared->queue);
  shared->checkRunning = false;
  startNextCheck(shared);
}

// A client says nothing until it is greeted, so the socket turning readable during the check
// means the peer hung up (its check is dropped) or wrote early (it is refused).
void ServerConnection::watchWhileChecking() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  reading_ = true;
  socket_->async_wait(Socket::wait_read, [self = shared_from_this()](const std::error_code& e) {
    self->onReadable(e);
  });
}

// On the check queue. While the state is kChecking the listener's queue leaves the peer's
// descriptors, the sender and the nonce alone; what is written here reaches it with the step
// queued back.
void ServerConnection::runCheck() {
  DISPATCH_ASSERT_ON_QUEUE(*shared_->checkQueue);
  if (dropped_) {  // ended while waiting its turn: no one needs the answer
    queue().async([shared = shared_] { checkFinished(shared); });
    return;
  }
  std::string problem = shared_->check ? shared_->check(peer_, requirement_.get())
                                       : std::string("no check is configured");
  // The check is over: what remains needed is what names the process and its image. The rest
  // is closed on the way out, once the hello has left.
  const posix::UniqueFd executable = std::move(peer_.executable);
  const posix::UniqueFd pagemap = std::move(peer_.pagemap);
  if (problem.empty()) {
    sender_ = {peer_.pid, stampsPidfds_ ? knownProcess(peer_.pidfd.get()) : KnownProcess{}};
    if (::getrandom(nonce_.data(), nonce_.size(), 0) != static_cast<ssize_t>(nonce_.size())) {
      problem = "no nonce could be had for its handshake";
    }
  }
  queue().async([self = shared_from_this(), problem] {
    self->admit(problem);
    checkFinished(self->shared_);
  });
  // The hello leaves from here as soon as the peer is admitted, so the hop back to the
  // listener's queue (a wake-up of its thread) is not between the peer and its hello. The step
  // queued above makes the connection wait for the answer; queued before the hello is written,
  // it runs before anything the peer writes back is read.
  if (problem.empty()) afterSend(outbox_.push(encodeHello(nonce_), false));
}

void ServerConnection::admit(const std::string& problem) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (state_ != State::kChecking) return;  // invalidated while the check ran
  if (!problem.empty()) return refuse(problem);
  state_ = State::kGreeting;
  armFrameTimer();
  readIfRoom();
}

void ServerConnection::refuse(const std::string& reason) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  shared_->refusals.refused(peer_.pid, peer_.uid, reason);
  invalidateNow();
}

void ServerConnection::greet() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (::getrandom(nonce_.data(), nonce_.size(), 0) != static_cast<ssize_t>(nonce_.size())) {
    return invalidateNow();
  }
  state_ = State::kGreeting;
  armFrameTimer();
  afterSend(outbox_.push(encodeHello(nonce_), false));
  readIfRoom();
}

void ServerConnection::invalidateNow() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (state_ == State::kInvalid) return;
  const bool checking = state_ == State::kChecking;
  state_ = State::kInvalid;
  dropped_ = true;
  auto self = shared_from_this();  // the ended callback may drop the last other reference
  // No answering thread may write to the descriptor once it is closed (its number may be reused
  // at once).
  outbox_.close();
  std::error_code ignored;
  socket_->shutdown(Socket::shutdown_both, ignored);
  socket_->close(ignored);
  // Operations still pending complete with operation_aborted without touching the socket.
  socket_.reset();
  frameTimer_.reset();
  if (!checking) {  // a running check still reads them; the rest go with the connection
    peer_.pidfd.reset();
    peer_.procDir.reset();
    peer_.executable.reset();
    peer_.maps.reset();
    peer_.pagemap.reset();
  }
  auto handler = std::move(invalidationHandler_);
  invalidationHandler_ = nullptr;
  interruptionHandler_ = nullptr;
  object_.reset();
  interface_.reset();
  if (handler) handler();
  if (ended_) {
    auto ended = std::move(ended_);
    ended_ = nullptr;
    ended();
  }
}

void ServerConnection::readIfRoom() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (state_ != State::kGreeting && state_ != State::kRunning) return;
  if (reading_ || !deliverReceived() || pending_ >= kMaxPendingCalls) return;
  reading_ = true;
  socket_->async_wait(Socket::wait_read, [self = shared_from_this()](const std::error_code& e) {
    self->onReadable(e);
  });
}

void ServerConnection::onReadable(const std::error_code& error) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  reading_ = false;
  if (state_ == State::kInvalid) return;
  if (error) return invalidateNow();
  if (state_ == State::kChecking) {
    char byte = 0;
    const ssize_t n = ::recv(socket_->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return refuse("it wrote before it was admitted");
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return watchWhileChecking();
    return invalidateNow();  // hung up: its check is dropped
  }
  // Only the process that connected, and was checked, may speak on the connection: a child it
  // forked, whatever holds a copy of its descriptor, or a process that got its pid back later
  // may not.
  switch (reader_.receive(socket_->native_handle(), sender_)) {
    case FrameReader::Status::kOk:
      break;
    case FrameReader::Status::kForeignSender:
      return refuse("bytes written by another process than the one admitted");
    case FrameReader::Status::kClosed:
      return invalidateNow();
  }
  readIfRoom();
}

bool ServerConnection::deliverReceived() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  bool completed = false;
  while ((state_ == State::kGreeting || state_ == State::kRunning) && pending_ < kMaxPendingCalls) {
    const TakenFrame next = reader_.next();
    if (next.malformed) {
      invalidateNow();
      break;
    }
    if (!next.message) break;
    if (!stillAdmitted()) break;
    completed = true;
    if (state_ == State::kGreeting) {
      onHello(*next.message);
    } else if (next.message->kind == Kind::kCall) {
      deliverCall(*next.message);
    } else {
      // A listener's peer only ever calls; a reply or an error from it is a protocol violation.
      invalidateNow();
    }
  }
  if (state_ != State::kGreeting && state_ != State::kRunning) return false;
  // A frame under way must be finished within the time limit; every frame finished restarts it.
  if (state_ == State::kRunning && (completed || !reader_.holdsPartialFrame())) {
    frameTimerArmed_ = false;
    frameTimer_->cancel();
  }
  if (state_ == State::kRunning && reader_.holdsPartialFrame() && !frameTimerArmed_) {
    armFrameTimer();
  }
  return true;
}

bool ServerConnection::stillAdmitted() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (!hasRequirement_) return true;
  const std::string problem =
      security::imageChangedProblem({peer_.procDir.get(), peer_.maps.get(), -1});
  if (problem.empty()) return true;
  refuse(problem);
  return false;
}

void ServerConnection::onHello(const Message& hello) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (hello.kind != Kind::kHello || hello.nonce != nonce_) {
    return refuse("it did not answer the handshake");
  }
  state_ = State::kRunning;
  frameTimerArmed_ = false;
  frameTimer_->cancel();
}

void ServerConnection::armFrameTimer() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  frameTimerArmed_ = true;
  frameTimer_->expires_after(shared_->frameTimeLimit);
  frameTimer_->async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || !self->frameTimerArmed_ || self->state_ == State::kInvalid) return;
    // Expired, and not cancelled since: an expiry already queued when the frame completed
    // finds the timer disarmed above, or re-armed with a later expiry.
    if (self->frameTimer_->expiry() > asio::steady_timer::clock_type::now()) return;
    if (self->state_ == State::kGreeting) return self->refuse("it did not answer the handshake");
    self->invalidateNow();
  });
}

void ServerConnection::deliverCall(const Message& call) {
  DISPATCH_ASSERT_ON_QUEUE(queue());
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
  afterSend(outbox_.push(std::move(frame), true));
}

// Any thread.
void ServerConnection::afterSend(const Outbox::Progress& progress) {
  if (progress.answersWritten > 0) answered(progress.answersWritten);
  if (progress.failed) return invalidate();
  if (progress.mustWait) onQueue([self = shared_from_this()] { self->awaitWritable(); });
}

void ServerConnection::awaitWritable() {
  DISPATCH_ASSERT_ON_QUEUE(queue());
  if (state_ == State::kInvalid) return;
  socket_->async_wait(Socket::wait_write, [self = shared_from_this()](const std::error_code& e) {
    if (self->state_ == State::kInvalid) return;
    if (e) return self->invalidateNow();
    self->afterSend(self->outbox_.flush());
  });
}

// Any thread.
void ServerConnection::answered(int count) {
  const int before = pending_.fetch_sub(count);
  if (before >= kMaxPendingCalls && before - count < kMaxPendingCalls) {
    onQueue([self = shared_from_this()] { self->readIfRoom(); });
  }
}

}  // namespace xpc
