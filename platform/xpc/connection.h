// One accepted XPC connection, as the service sees it.
//
// Thread model: every connection of a listener lives on that listener's own serial queue (not on
// any queue of the service). The listener delegate configures a new connection there, before
// resume(); calls are decoded and handed to the exported object there, and the invalidation
// handler runs there. Exported methods and handlers must return quickly: they only hop onto the
// service's own queue. resume() and invalidate() may be called from any thread.
//
// A connection is invalidated, once, when the peer closes it or dies, on an I/O error, on a
// malformed or unexpected frame, when a frame stays unfinished too long, when its peer fails the
// code-signing requirement or does not answer the handshake (wire.h), or by invalidate(). Its
// invalidation handler then runs once, and it drops its exported object, its handlers and every
// answer still on the way. A listener's connection is never interrupted (interruption is for a
// connection to a service that may be restarted and reconnected), so the interruption handler is
// kept for symmetry but not called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/security/requirement_check.h"
#include "platform/xpc/interface.h"
#include "platform/xpc/peer.h"

namespace xpc {

// Decides whether a peer, as the listener found it when it connected (peer.h), satisfies a
// compiled code-signing requirement (null: the requirement text did not compile). Returns why
// not, or an empty text when it does.
using PeerCheck = std::function<std::string(const PeerProcess& peer,
                                            const security::CompiledRequirement* requirement)>;

// The check a listener uses unless told otherwise: the executable is a file only root can
// write, the peer lives in our user namespace, its signature satisfies the requirement and
// carries the hardened runtime option, the file is readable by no other user (so the process is
// out of its user's reach from its exec on), and what runs in it is that signed code
// (running_code.h). Its work is bounded whatever the peer does.
std::string codeSigningCheck(const PeerProcess& peer,
                             const security::CompiledRequirement* requirement);

class Connection {
 public:
  virtual ~Connection() = default;

  // From resume() on, a peer whose executable does not satisfy `requirement` gets none of its
  // messages delivered and the connection is invalidated. The listener compiles a text again
  // only when it differs from the last one a connection was given.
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
  // The peer's user as the kernel recorded it at connect time; (uid_t)-1 when unknown.
  virtual uid_t effectiveUserIdentifier() const { return static_cast<uid_t>(-1); }
  // The path of the executable the peer ran when it connected, as this process sees it (for
  // showing who a client is, never for deciding anything); empty when unknown.
  virtual std::string executablePath() const { return {}; }
};

}  // namespace xpc
