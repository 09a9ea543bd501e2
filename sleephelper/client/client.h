// The client library's engine: one connection to the sleep service, owned by a thread of its own
// that sends the calls, keeps an asked-for hold alive and establishes it again after the
// connection is lost.
//
// Threads: the public functions run on the callers' threads; each posts a request to the
// client's thread and waits for its answer on a condition variable, never longer than its
// timeout. Everything about the connection and the hold (the "thread-owned" members) is touched
// by the client's thread alone; the request queue and the published state are guarded by
// `mutex_`; the callback is called on the client's thread under `callbackMutex_`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/wire.h"
#include "sleephelper/client/service_connection.h"
#include "vantorel/sleephold.h"

namespace holdclient {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Timing {
  // How often a held hold is renewed: well inside the service's 180-second limit.
  milliseconds keepAlive{60'000};
  // How long the client's thread waits for the service's greeting or an answer before it takes
  // the connection for lost (callers' own timeouts are usually shorter).
  milliseconds answerLimit{30'000};
  // Re-establishing after a loss: the first attempt at once, then waits doubling from the
  // first to the last value, so a service that comes back is reached within the last.
  milliseconds retryFirst{25};
  milliseconds retryLast{250};
  // Refusals in a row while re-establishing before the client gives up (a single one may be a
  // daemon that ended while it was admitting us).
  int refusalsToFail = 3;
};

// The production timing; the keep-alive interval may be shortened for tests through the
// environment (VANTOREL_SLEEPHOLD_TEST_KEEPALIVE_MS).
Timing defaultTiming();

class Client {
 public:
  Client(std::string socketPath, Timing timing);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the client's thread; SLEEPHOLD_ERR_RESOURCES when it cannot.
  [[nodiscard]] int start();

  [[nodiscard]] int connect(milliseconds timeout);
  [[nodiscard]] int hold(milliseconds timeout);
  [[nodiscard]] int release(bool* stillDisabled, milliseconds timeout);
  [[nodiscard]] int ping(bool* disabled, milliseconds timeout);
  [[nodiscard]] int status(bool* disabled, std::string* text, milliseconds timeout);
  [[nodiscard]] int holders(std::string* list, milliseconds timeout);

  sleephold_state state(sleephold_error* error) const;
  [[nodiscard]] int setCallback(sleephold_state_fn callback, void* userdata);

 private:
  enum class Op { kConnect, kHold, kRelease, kPing, kStatus, kHolders, kKeepAlive };
  struct Request {
    explicit Request(Op o) : op(o) {}
    Op op;
    bool done = false;  // guarded by mutex_; the fields below are the client thread's until then
    int error = SLEEPHOLD_OK;
    xpc::Values reply;
  };
  struct InFlight {
    std::shared_ptr<Request> request;  // empty for the client's own keep-alive
    Op op = Op::kKeepAlive;
    std::uint32_t serial = 0;
    Clock::time_point deadline;
  };

  // Callers' side.
  int submit(Op op, milliseconds timeout, xpc::Values* reply);
  bool onOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // The client's thread.
  void run();
  void takeRequests();
  void startWork(Clock::time_point now);
  void settleUnsent();
  void openConnection(Clock::time_point now, bool forRequests);
  void sendNext(Clock::time_point now);
  void readConnection(Clock::time_point now);
  void onAnswer(const xpc::Message& message, Clock::time_point now);
  void onRefused(int error, Clock::time_point now);
  void onLost(int error, Clock::time_point now);
  void checkDeadlines(Clock::time_point now);
  int pollTimeout(Clock::time_point now) const;
  // Records a request's answer; deliverAnswers() hands the recorded answers to their callers.
  void complete(const std::shared_ptr<Request>& request, int error, xpc::Values reply = {});
  void deliverAnswers();
  // Answers the requests that were waiting for a connection that could not be made: holds stay
  // asked for and get `error`, releases are done (nothing is held without a connection), the
  // rest get `error`. Returns whether a hold was among them.
  bool failPending(int error);
  void scheduleRetry(Clock::time_point now);
  void publish(sleephold_error error);

  const std::string socketPath_;
  const Timing timing_;
  posix::UniqueFd wake_;  // an eventfd: callers ring it after queueing a request
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Request>> queue_;        // guarded by mutex_
  bool stopping_ = false;                             // guarded by mutex_
  sleephold_state state_ = SLEEPHOLD_STATE_RELEASED;  // guarded by mutex_
  sleephold_error stateError_ = SLEEPHOLD_OK;         // guarded by mutex_

  std::mutex callbackMutex_;
  sleephold_state_fn callback_ = nullptr;  // guarded by callbackMutex_
  void* userdata_ = nullptr;               // guarded by callbackMutex_

  // Thread-owned.
  ServiceConnection connection_;
  Clock::time_point greetDeadline_;
  std::deque<std::shared_ptr<Request>> pending_;
  std::vector<std::shared_ptr<Request>> answers_;  // answered, not yet handed over
  std::optional<InFlight> inFlight_;
  std::uint32_t nextSerial_ = 1;
  bool wanted_ = false;  // the application asks for a hold
  bool held_ = false;    // the service confirmed it on this connection
  bool failed_ = false;  // refused while wanted: no more attempts until the next hold
  int refusals_ = 0;
  milliseconds retryWait_{0};
  Clock::time_point nextAttempt_;
  Clock::time_point nextKeepAlive_;
};

}  // namespace holdclient
