// One accepted XPC connection, as the service sees it.
//
// Thread model: every connection of a listener lives on that listener's own serial queue (not on
// any queue of the service). The listener delegate configures a new connection there, before
// resume(); calls are decoded and handed to the exported object there, and the invalidation
// handler runs there. Exported methods and handlers must return quickly: they only hop onto the
// service's own queue. resume() and invalidate() may be called from any thread.
//
// A connection is invalidated, once, when the peer closes it or dies, on an I/O error, on a
// malformed or unexpected frame, when its peer fails the code-signing requirement, or by
// invalidate(). Its invalidation handler then runs once, and it drops its exported object, its
// handlers and every answer still on the way. A listener's connection is never interrupted
// (interruption is for a connection to a service that may be restarted and reconnected), so the
// interruption handler is kept for symmetry but not called.
#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/xpc/interface.h"

namespace xpc {

// Decides whether the executable behind `executableFd` satisfies a code-signing requirement.
using PeerCheck = std::function<bool(int executableFd, std::string_view requirement)>;

class Connection {
 public:
  virtual ~Connection() = default;

  // From resume() on, a peer whose executable does not satisfy `requirement` gets none of its
  // messages delivered and the connection is invalidated.
  virtual void setCodeSigningRequirement(std::string requirement) = 0;
  virtual void setExportedInterface(InterfaceRef interface) = 0;
  virtual void setExportedObject(std::shared_ptr<ExportedObject> object) = 0;
  virtual void setInvalidationHandler(std::function<void()> handler) = 0;
  virtual void setInterruptionHandler(std::function<void()> handler) = 0;

  // Starts delivering calls; until then nothing is read from the peer.
  virtual void resume() = 0;
  virtual void invalidate() = 0;

  // The peer's process id as the kernel recorded it at connect time; -1 when unknown.
  virtual pid_t processIdentifier() const = 0;
};

}  // namespace xpc
