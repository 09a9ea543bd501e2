// The client library's engine; see client.h for who owns what.
#include "sleephelper/client/client.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include "sleephelper/protocol.h"

namespace holdclient {
namespace {

using sleephelper::SleepHelperOp;

std::uint16_t opNumber(SleepHelperOp op) {
  return static_cast<std::uint16_t>(op);
}

bool isBool(const xpc::Values& values) {
  return values.size() == 1 && std::holds_alternative<bool>(values[0]);
}

}  // namespace

Timing defaultTiming() {
  Timing timing;
  // For tests only: a shorter keep-alive, so that renewals can be seen without waiting a minute.
  // Never longer than the production interval.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once per connection; nothing here sets it.
  if (const char* text = std::getenv("VANTOREL_SLEEPHOLD_TEST_KEEPALIVE_MS")) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value < timing.keepAlive.count()) timing.keepAlive = milliseconds(value);
  }
  return timing;
}

Client::Client(std::string socketPath, Timing timing)
    : socketPath_(std::move(socketPath)), timing_(timing) {}

Client::~Client() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    // An eventfd write fails only when its counter is full, and then the thread wakes anyway.
    std::ignore = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  // The connection closes with the client: the service drops its hold at once.
}

int Client::start() {
  wake_ = posix::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return SLEEPHOLD_ERR_RESOURCES;
  // The thread takes no signal of the application's: it starts with every signal blocked, so
  // that they reach the threads that expect them (a sigwait loop, a handler's assumptions).
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int result = SLEEPHOLD_OK;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    result = SLEEPHOLD_ERR_RESOURCES;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// ---- Callers' side ------------------------------------------------------------------------

int Client::submit(Op op, milliseconds timeout, xpc::Values* reply) {
  // The client's thread runs the callback; waiting there for itself would never end.
  if (onOwnThread()) return SLEEPHOLD_ERR_INVALID;
  auto request = std::make_shared<Request>(op);
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  queue_.push_back(request);
  const std::uint64_t one = 1;
  std::ignore = ::write(wake_.get(), &one, sizeof one);  // full counter: the thread wakes anyway
  // A request that times out here is still carried out; its answer is dropped.
  if (!answered_.wait_until(lock, deadline, [&] { return request->done; })) {
    return SLEEPHOLD_ERR_TIMED_OUT;
  }
  if (reply) *reply = std::move(request->reply);
  return request->error;
}

int Client::connect(milliseconds timeout) {
  return submit(Op::kConnect, timeout, nullptr);
}

int Client::hold(milliseconds timeout) {
  return submit(Op::kHold, timeout, nullptr);
}

int Client::release(bool* stillDisabled, milliseconds timeout) {
  xpc::Values reply;
  const int error = submit(Op::kRelease, timeout, &reply);
  // The service answers whether sleep is no longer disabled; without an answer, nothing of ours
  // keeps it disabled.
  if (stillDisabled)
    *stillDisabled = error == SLEEPHOLD_OK && isBool(reply) && !std::get<bool>(reply[0]);
  return error;
}

int Client::ping(bool* disabled, milliseconds timeout) {
  xpc::Values reply;
  const int error = submit(Op::kPing, timeout, &reply);
  if (error == SLEEPHOLD_OK && disabled) *disabled = std::get<bool>(reply[0]);
  return error;
}

int Client::status(bool* disabled, std::string* text, milliseconds timeout) {
  xpc::Values reply;
  const int error = submit(Op::kStatus, timeout, &reply);
  if (error != SLEEPHOLD_OK) return error;
  if (disabled) *disabled = std::get<bool>(reply[0]);
  if (text) *text = std::get<std::string>(reply[1]);
  return error;
}

int Client::holders(std::string* list, milliseconds timeout) {
  xpc::Values reply;
  const int error = submit(Op::kHolders, timeout, &reply);
  if (error == SLEEPHOLD_OK && list) *list = std::get<std::string>(reply[0]);
  return error;
}

sleephold_state Client::state(sleephold_error* error) const {
  std::lock_guard lock(mutex_);
  if (error) *error = stateError_;
  return state_;
}

int Client::setCallback(sleephold_state_fn callback, void* userdata) {
  if (onOwnThread()) return SLEEPHOLD_ERR_INVALID;
  // Taking the lock waits for a callback that is running to return.
  std::lock_guard lock(callbackMutex_);
  callback_ = callback;
  userdata_ = userdata;
  return SLEEPHOLD_OK;
}

// ---- The client's thread ------------------------------------------------------------------

void Client::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    takeRequests();
    auto now = Clock::now();
    checkDeadlines(now);
    startWork(now);
    // Answers go out once the state they led to is published, so a caller that reads the state
    // after its call returns sees that state.
    deliverAnswers();
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {connection_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, connection_.isOpen() ? 2 : 1, pollTimeout(now));
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      std::ignore = ::read(wake_.get(), &count, sizeof count);  // only empties the counter
    }
    if (connection_.isOpen() && fds[1].revents != 0) readConnection(Clock::now());
  }
  failPending(SLEEPHOLD_ERR_CONNECTION_LOST);
  deliverAnswers();
  connection_.close();
}

void Client::takeRequests() {
  std::lock_guard lock(mutex_);
  while (!queue_.empty()) {
    pending_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void Client::startWork(Clock::time_point now) {
  if (!connection_.greeted()) settleUnsent();
  if (!connection_.isOpen()) {
    if (!pending_.empty()) {
      openConnection(now, true);
    } else if (wanted_ && !failed_ && now >= nextAttempt_) {
      openConnection(now, false);
    }
  }
  if (connection_.greeted() && !inFlight_) sendNext(now);
}

void Client::settleUnsent() {
  // Before the service has greeted us nothing of ours was sent, so the holds and releases
  // waiting for the greeting take effect on the wish at once: a release is done (and answers
  // the holds it withdraws before they were sent), a hold is pending.
  std::deque<std::shared_ptr<Request>> waiting;
  const bool wasWanted = wanted_;
  for (auto& request : pending_) {
    if (request->op == Op::kRelease) {
      for (auto& earlier : waiting) {
        if (earlier && earlier->op == Op::kHold)
          complete(std::exchange(earlier, nullptr), SLEEPHOLD_ERR_TIMED_OUT);
      }
      complete(request, SLEEPHOLD_OK, {true});
      wanted_ = false;
      failed_ = false;
    } else {
      if (request->op == Op::kHold) wanted_ = true, failed_ = false;
      waiting.push_back(std::move(request));
    }
  }
  pending_.clear();
  for (auto& request : waiting) {
    if (request) pending_.push_back(std::move(request));
  }
  if (wanted_ != wasWanted) publish(SLEEPHOLD_OK);
}

void Client::openConnection(Clock::time_point now, bool forRequests) {
  const int error = connection_.open(socketPath_);
  if (error == SLEEPHOLD_OK) {
    greetDeadline_ = now + timing_.answerLimit;
    return;
  }
  if (forRequests) failPending(error);
  if (wanted_) scheduleRetry(now);
  publish(static_cast<sleephold_error>(error));
}

void Client::sendNext(Clock::time_point now) {
  InFlight call;
  bool argument = true;
  if (!pending_.empty()) {
    call.request = std::move(pending_.front());
    pending_.pop_front();
    call.op = call.request->op;
  } else if (wanted_ && now >= nextKeepAlive_) {
    call.op = Op::kKeepAlive;
  } else {
    return;
  }
  SleepHelperOp op = SleepHelperOp::kSetSleepDisabled;
  switch (call.op) {
    case Op::kConnect:
      complete(call.request, SLEEPHOLD_OK);
      return;
    case Op::kHold:
      wanted_ = true;
      failed_ = false;
      publish(SLEEPHOLD_OK);  // pending until the service answers, unless already held
      break;
    case Op::kRelease:
      wanted_ = false;
      failed_ = false;
      held_ = false;
      argument = false;
      publish(SLEEPHOLD_OK);
      break;
    case Op::kPing:
      op = SleepHelperOp::kPing;
      break;
    case Op::kStatus:
      op = SleepHelperOp::kStatus;
      break;
    case Op::kHolders:
      op = SleepHelperOp::kHolders;
      break;
    case Op::kKeepAlive:
      // The hold itself renews it (the service takes any request to hold as a keep-alive), and
      // holds again if the service had dropped it.
      break;
  }
  const xpc::Values args =
      op == SleepHelperOp::kSetSleepDisabled ? xpc::Values{argument} : xpc::Values{};
  call.serial = nextSerial_++;
  call.deadline = now + timing_.answerLimit;
  inFlight_ = std::move(call);
  if (!connection_.call(inFlight_->serial, opNumber(op), args)) {
    onLost(SLEEPHOLD_ERR_CONNECTION_LOST, now);
  }
}

void Client::readConnection(Clock::time_point now) {
  for (;;) {
    const bool wasGreeted = connection_.greeted();
    switch (connection_.read()) {
      case ServiceConnection::Event::kNothing:
        return;
      case ServiceConnection::Event::kGreeted:
        // Admitted: a hold asked for is (re)established at once.
        refusals_ = 0;
        retryWait_ = milliseconds(0);
        nextKeepAlive_ = now;
        startWork(now);
        break;
      case ServiceConnection::Event::kMessage:
        onAnswer(connection_.message(), now);
        startWork(now);
        break;
      case ServiceConnection::Event::kClosed:
        // Closed before its greeting, the service refused us; after it, the connection is lost.
        if (wasGreeted) {
          onLost(SLEEPHOLD_ERR_CONNECTION_LOST, now);
        } else {
          onRefused(SLEEPHOLD_ERR_NOT_ADMITTED, now);
        }
        return;
      case ServiceConnection::Event::kMalformed:
        if (wasGreeted) {
          onLost(SLEEPHOLD_ERR_PROTOCOL, now);
        } else {
          onRefused(SLEEPHOLD_ERR_PROTOCOL, now);
        }
        return;
    }
  }
}

void Client::onAnswer(const xpc::Message& message, Clock::time_point now) {
  if (!inFlight_ || message.serial != inFlight_->serial) {
    onLost(SLEEPHOLD_ERR_PROTOCOL, now);
    return;
  }
  InFlight call = std::move(*inFlight_);
  inFlight_.reset();
  const char* signature = call.op == Op::kStatus ? "bs" : call.op == Op::kHolders ? "s" : "b";
  const bool wellFormed =
      message.kind == xpc::Kind::kReply && xpc::signatureOf(message.values) == signature;
  if (call.op == Op::kHold || call.op == Op::kKeepAlive) {
    nextKeepAlive_ = now + timing_.keepAlive;
    // The answer counts only while the hold is still asked for (a release may have followed).
    if (wanted_) {
      held_ = wellFormed && std::get<bool>(message.values[0]);
      publish(held_        ? SLEEPHOLD_OK
              : wellFormed ? SLEEPHOLD_ERR_NOT_DISABLED
                           : SLEEPHOLD_ERR_PROTOCOL);
    }
  }
  if (!call.request) return;
  if (!wellFormed) {
    complete(call.request, SLEEPHOLD_ERR_PROTOCOL);
  } else if (call.op == Op::kHold && !std::get<bool>(message.values[0])) {
    complete(call.request, SLEEPHOLD_ERR_NOT_DISABLED);
  } else {
    complete(call.request, SLEEPHOLD_OK, message.values);
  }
}

void Client::onRefused(int error, Clock::time_point now) {
  connection_.close();
  const bool asked = failPending(error);
  if (!wanted_) return;
  // Asked for just now, the refusal is the answer; while re-establishing, a daemon that ended
  // while admitting us looks the same, so it takes a few in a row.
  if (asked || ++refusals_ >= timing_.refusalsToFail) {
    failed_ = true;
  } else {
    scheduleRetry(now);
  }
  publish(static_cast<sleephold_error>(error));
}

void Client::onLost(int error, Clock::time_point now) {
  connection_.close();
  held_ = false;
  if (inFlight_) {
    // A release needs no answer once the connection is gone: nothing is held without one.
    if (inFlight_->request) {
      complete(inFlight_->request, inFlight_->op == Op::kRelease ? SLEEPHOLD_OK : error);
    }
    inFlight_.reset();
  }
  if (wanted_) {
    // The first attempt at once: a restarted service is usually reachable again already.
    retryWait_ = milliseconds(0);
    nextAttempt_ = now;
    publish(static_cast<sleephold_error>(error));
  }
}

void Client::checkDeadlines(Clock::time_point now) {
  if (connection_.isOpen() && !connection_.greeted() && now >= greetDeadline_) {
    connection_.close();
    failPending(SLEEPHOLD_ERR_TIMED_OUT);
    if (wanted_) scheduleRetry(now);
    publish(SLEEPHOLD_ERR_TIMED_OUT);
  }
  if (inFlight_ && now >= inFlight_->deadline) onLost(SLEEPHOLD_ERR_TIMED_OUT, now);
}

int Client::pollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  const auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (connection_.isOpen() && !connection_.greeted()) consider(greetDeadline_);
  if (inFlight_) consider(inFlight_->deadline);
  if (wanted_ && connection_.greeted() && !inFlight_) consider(nextKeepAlive_);
  if (wanted_ && !failed_ && !connection_.isOpen()) consider(nextAttempt_);
  if (!next) return -1;
  const auto wait = std::chrono::ceil<milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void Client::complete(const std::shared_ptr<Request>& request, int error, xpc::Values reply) {
  request->error = error;
  request->reply = std::move(reply);
  answers_.push_back(request);
}

void Client::deliverAnswers() {
  if (answers_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const auto& request : answers_) request->done = true;
  }
  answers_.clear();
  answered_.notify_all();
}

bool Client::failPending(int error) {
  bool holdAsked = false;
  while (!pending_.empty()) {
    const auto request = std::move(pending_.front());
    pending_.pop_front();
    switch (request->op) {
      case Op::kHold:
        // A hold asked for stays asked for: the library keeps trying to establish it.
        wanted_ = true;
        failed_ = false;
        holdAsked = true;
        complete(request, error);
        break;
      case Op::kRelease:
        // Without a connection nothing is held: the release is done.
        wanted_ = false;
        failed_ = false;
        held_ = false;
        complete(request, SLEEPHOLD_OK, {true});
        break;
      default:
        complete(request, error);
        break;
    }
  }
  return holdAsked;
}

void Client::scheduleRetry(Clock::time_point now) {
  retryWait_ =
      retryWait_.count() == 0 ? timing_.retryFirst : std::min(retryWait_ * 2, timing_.retryLast);
  nextAttempt_ = now + retryWait_;
}

void Client::publish(sleephold_error error) {
  const sleephold_state state = !wanted_  ? SLEEPHOLD_STATE_RELEASED
                                : held_   ? SLEEPHOLD_STATE_HELD
                                : failed_ ? SLEEPHOLD_STATE_FAILED
                                          : SLEEPHOLD_STATE_PENDING;
  if (state == SLEEPHOLD_STATE_HELD || state == SLEEPHOLD_STATE_RELEASED) error = SLEEPHOLD_OK;
  {
    std::lock_guard lock(mutex_);
    if (state == state_ && error == stateError_) return;
    state_ = state;
    stateError_ = error;
  }
  std::lock_guard lock(callbackMutex_);
  if (callback_) callback_(userdata_, state, error);
}

}  // namespace holdclient
