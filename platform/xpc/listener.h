// The listener of a named XPC service: a Unix stream socket at /run/xpc/NAME.
//
// Launch on demand is systemd socket activation: when the process was started with a listening
// socket for that path (LISTEN_PID is ours, LISTEN_FDS counts from fd 3) the listener takes it;
// started by hand, it binds the path itself, replacing a stale socket left by an earlier run.
// The socket is mode 0666: who may talk to the service is decided by the code-signing
// requirement each connection carries, not by file modes.
//
// Thread model: the listener runs on a serial queue of its own ("NAME.xpc"), never on the
// service's queue. The delegate is asked about each incoming connection there, and every
// connection of the listener lives there too (see connection.h). The code-signing checks of new
// connections run one at a time on a second queue ("NAME.xpc.check"), so that reading an
// executable never delays the calls of connections already admitted; the users with checks
// waiting take turns (check_turns.h), and each check's work is bounded, so one user's
// connections delay another user's admission by one check per user waiting at most. The
// listener owns both queues; its connections hold references to them, so they go when the last
// of those goes.
//
// Bounds: each user may have at most `maxConnectionsPerUser` connections at a time (counted from
// accept to end, checks included); a connection past that is refused at once, so one user cannot
// use up the service's descriptors. Every refused connection is logged, rate-limited
// (refusal_log.h), with the IPC layer's own "xpc: " lines.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/xpc/connection.h"

namespace xpc {

class Listener;

class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  // Called on the listener's queue for each incoming connection. To accept it, configure and
  // resume it and return true; a connection refused with false is invalidated at once.
  virtual bool shouldAcceptNewConnection(Listener& listener,
                                         const std::shared_ptr<Connection>& connection) = 0;
};

struct ListenerOptions {
  std::string socketDirectory = "/run/xpc";
  // How a connection's requirement is checked; empty means codeSigningCheck().
  PeerCheck peerCheck;
  int maxConnectionsPerUser = 256;
  // How long a frame may stay unfinished, and a hello unanswered, before the connection ends.
  std::chrono::milliseconds frameTimeLimit = std::chrono::seconds(10);
};

class Listener {
 public:
  virtual ~Listener() = default;

  // Never null. The socket is opened by resume().
  static std::unique_ptr<Listener> createForService(std::string_view name,
                                                    ListenerOptions options = {});

  // The delegate must outlive the listener. Set it before resume().
  virtual void setDelegate(ListenerDelegate* delegate) = 0;
  // Opens the socket and starts accepting. False (with one log line) when the socket cannot be
  // had: the name is not a plain file name, or the path is held by something else.
  virtual bool resume() = 0;
  // Stops accepting and invalidates every connection. Waits for that to finish unless called
  // on the listener's own queue.
  virtual void invalidate() = 0;

  virtual const std::string& socketPath() const = 0;
};

}  // namespace xpc
