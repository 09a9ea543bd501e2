// A client's end of one connection to the daemon, for the proof client: a non-blocking Unix
// stream socket that sends whole frames and cuts the bytes it receives into messages. It speaks
// the wire format directly (no client library), so that one thread can drive hundreds of
// connections with poll(). Owned by the one thread that uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/xpc/wire.h"
#include "sleephelper/protocol.h"

namespace proof {

inline const std::string kServiceSocket = std::string("/run/xpc/") + sleephelper::kServiceName;

using Op = sleephelper::SleepHelperOp;

class FrameSocket {
 public:
  // Connects (blocking), then switches to non-blocking. `open()` is false when that failed.
  explicit FrameSocket(const std::string& path = kServiceSocket);

  bool open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

  // Sends one call; false when the connection is gone. Frames are tiny, so a full socket buffer
  // is waited out rather than queued.
  bool call(std::uint32_t serial, Op op, const xpc::Values& args);

  // Reads what is available and hands every complete message to `onMessage`. False at end of
  // stream, on an error, or on a malformed frame; the socket should then be closed.
  bool receive(const std::function<void(const xpc::Message&)>& onMessage);

 private:
  posix::UniqueFd fd_;
  xpc::Frame inbox_;
};

// SleepDisabled as the sleep drop-in says: 1 on, 0 off, -1 unreadable.
int readSetting();

}  // namespace proof
