// One connection to the sleep service from a client: a non-blocking Unix socket, the service's
// greeting answered, calls written and their answers read as they arrive. Owned by the client's
// own thread (client.h); no locking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/wire.h"

namespace holdclient {

class ServiceConnection {
 public:
  // What reading brought.
  enum class Event {
    kNothing,   // nothing complete yet
    kGreeted,   // the service admitted us and we answered its hello
    kMessage,   // a reply or error reply (see message())
    kClosed,    // the service ended the connection, or it broke
    kMalformed  // the service sent something that is not an answer of ours
  };

  // Starts a connection to the socket at `path`; 0 on success, else the sleephold_error of the
  // failure (not installed: no socket there; not running: nobody accepts).
  [[nodiscard]] int open(const std::string& path);
  void close();

  int fd() const { return socket_.get(); }
  bool isOpen() const { return static_cast<bool>(socket_); }
  bool greeted() const { return greeted_; }

  // Reads what there is and returns the first complete event; call again until kNothing.
  Event read();
  const xpc::Message& message() const { return message_; }

  // Sends one call; false when the connection broke.
  [[nodiscard]] bool call(std::uint32_t serial, std::uint16_t op, const xpc::Values& args);

 private:
  std::optional<Event> takeFrame();

  posix::UniqueFd socket_;
  bool greeted_ = false;
  xpc::Frame inbox_;
  xpc::Message message_;
};

}  // namespace holdclient
