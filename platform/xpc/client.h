// The client end of an XPC connection, for tools and tests: blocking calls with a reply timeout
// on one connection to a named service. One thread at a time; not thread-safe.
//
// From the client's side a refusal looks like the end of the connection: the service closes it
// without answering (a refused connection, a peer that fails the requirement, a malformed frame),
// so the pending call ends as kInvalidated. Once invalidated, every later call is too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/wire.h"

namespace xpc {

struct CallResult {
  enum class Status {
    kReplied,      // `values` holds the answer
    kNoReply,      // the service answered with an error reply: it dropped or botched the answer
    kInvalidated,  // the connection ended (or could not be made) before the answer came
    kTimedOut,     // no answer within the timeout; the connection is invalidated
  };
  Status status = Status::kInvalidated;
  Values values;
};

const char* describe(CallResult::Status status);

// The client's side of the handshake on a connected blocking socket: waits up to `timeout` for the
// service's hello, reading exactly that frame, and sends it back. False when the service closed
// the connection (it refused the client), sent something else, or did not greet in time. For
// clients that speak the wire format themselves.
bool answerHello(int fd, std::chrono::milliseconds timeout);

class ClientConnection {
 public:
  static constexpr auto kDefaultTimeout = std::chrono::seconds(30);

  // Connects to `socketDirectory`/`name` and answers the service's hello (wire.h), waiting up to
  // `timeout` for it: the service greets a client once it has admitted it. Never null: a
  // connection that could not be made, or was refused, is returned invalidated, and
  // `connected()` says so.
  static std::unique_ptr<ClientConnection> connectToService(
      std::string_view name, std::string_view socketDirectory = "/run/xpc",
      std::chrono::milliseconds timeout = kDefaultTimeout);

  bool connected() const { return static_cast<bool>(socket_); }

  // Calls operation `op` and waits for its answer.
  CallResult call(std::uint16_t op, const Values& args,
                  std::chrono::milliseconds timeout = kDefaultTimeout);

  // For tests of the service's frame handling: writes raw bytes, then waits up to `timeout` for
  // the service to close the connection. Returns whether it did.
  bool sendRawAndAwaitClose(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);

  void invalidate() { socket_.reset(); }
  // The socket, for tests that must act on it directly; -1 once invalidated.
  int nativeHandle() const { return socket_.get(); }

 private:
  explicit ClientConnection(posix::UniqueFd socket) : socket_(std::move(socket)) {}
  // Adds what one read brings to the inbox, waiting for it until `deadline`; false on end, error
  // or time-out (`timedOut`).
  bool receiveMore(std::chrono::steady_clock::time_point deadline, bool& timedOut);
  CallResult awaitAnswer(std::uint32_t serial, std::chrono::steady_clock::time_point deadline);

  posix::UniqueFd socket_;
  Frame inbox_;  // bytes received and not yet taken as an answer
  std::uint32_t nextSerial_ = 1;
};

}  // namespace xpc
