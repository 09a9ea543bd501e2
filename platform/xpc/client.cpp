// Blocking client connections; see client.h. Owned by the thread that uses them.
#include "platform/xpc/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/posix/unix_socket.h"

namespace xpc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until `fd` is readable (or closed) or `deadline` passes; false on time-out.
bool awaitReadable(int fd, SteadyClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read report the error
  }
}

}  // namespace

bool answerHello(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  std::array<std::uint8_t, kHelloFrameSize> hello{};
  std::size_t have = 0;
  while (have < hello.size()) {
    if (!awaitReadable(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, hello.data() + have, hello.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  const auto message = decodeFrame(hello);
  if (!message || message->kind != Kind::kHello) return false;
  return posix::sendAll(fd, encodeHello(message->nonce));
}

const char* describe(CallResult::Status status) {
  switch (status) {
    case CallResult::Status::kReplied:
      return "replied";
    case CallResult::Status::kNoReply:
      return "no reply from the service";
    case CallResult::Status::kInvalidated:
      return "connection invalidated";
    case CallResult::Status::kTimedOut:
      return "timed out";
  }
  return "unknown";
}

std::unique_ptr<ClientConnection> ClientConnection::connectToService(
    std::string_view name, std::string_view socketDirectory, std::chrono::milliseconds timeout) {
  const std::string path = std::string(socketDirectory) + "/" + std::string(name);
  posix::UniqueFd fd = posix::connectUnix(path);
  if (fd && !answerHello(fd.get(), timeout)) fd.reset();
  return std::unique_ptr<ClientConnection>(new ClientConnection(std::move(fd)));
}

bool ClientConnection::receiveMore(SteadyClock::time_point deadline, bool& timedOut) {
  std::array<std::uint8_t, kMaxFrame> chunk;
  for (;;) {
    if (!awaitReadable(socket_.get(), deadline)) {
      timedOut = true;
      return false;
    }
    // As much as there is: a whole answer, as a rule, in one read.
    const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    inbox_.insert(inbox_.end(), chunk.begin(), chunk.begin() + n);
    return true;
  }
}

CallResult ClientConnection::awaitAnswer(std::uint32_t serial, SteadyClock::time_point deadline) {
  CallResult result;
  bool timedOut = false;
  TakenFrame taken = takeFrame(inbox_);
  while (!taken.malformed && !taken.message && receiveMore(deadline, timedOut)) {
    taken = takeFrame(inbox_);
  }
  const std::optional<Message>& message = taken.message;
  // One call at a time: the only frame that may come is the answer to this serial.
  if (!message || message->serial != serial || message->kind == Kind::kCall) {
    invalidate();
    result.status = timedOut ? CallResult::Status::kTimedOut : CallResult::Status::kInvalidated;
    return result;
  }
  if (message->kind == Kind::kError) {
    result.status = CallResult::Status::kNoReply;
    return result;
  }
  result.status = CallResult::Status::kReplied;
  result.values = message->values;
  return result;
}

CallResult ClientConnection::call(std::uint16_t op, const Values& args,
                                  std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  const std::uint32_t serial = nextSerial_++;
  const auto frame = encodeCall(serial, op, args);
  if (!socket_ || !frame) return {};
  // A write that fails because the service already closed still leaves its verdict to read.
  std::ignore = posix::sendAll(socket_.get(), *frame);
  return awaitAnswer(serial, deadline);
}

bool ClientConnection::sendRawAndAwaitClose(std::span<const std::uint8_t> bytes,
                                            std::chrono::milliseconds timeout) {
  if (!socket_) return true;
  // A service that closes before taking every byte is what is being waited for.
  std::ignore = posix::sendAll(socket_.get(), bytes);
  const auto deadline = SteadyClock::now() + timeout;
  std::uint8_t sink[256];
  for (;;) {
    if (!awaitReadable(socket_.get(), deadline)) return false;
    const ssize_t n = ::recv(socket_.get(), sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      invalidate();
      return true;
    }
  }
}

}  // namespace xpc
