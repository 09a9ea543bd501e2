// Who may talk to the daemon, and what happens when a connection ends.
//
// Delegate admits connections on the listener's queue: it reads only gRequirement (fixed before
// the listener starts) and reaches the session sets only through blocks queued on gQueue.
// endConnection runs on gQueue.
#pragma once

#include <memory>

#include "platform/xpc/listener.h"
#include "sleephelper/power.h"
#include "sleephelper/state.h"

namespace sleephelper {

class Delegate final : public xpc::ListenerDelegate {
 public:
  // Refuses everyone when the daemon has no requirement; otherwise imposes it, ties the
  // connection to a new Session and resumes it.
  bool shouldAcceptNewConnection(xpc::Listener& listener,
                                 const std::shared_ptr<xpc::Connection>& connection) override;
};

// A new session, on gQueue: joins gSessions and marks the daemon as in use until the next
// watchdog tick, however soon the connection ends.
void beginSession(const SessionRef& session);

// The end of a session's connection, on gQueue: drops the session from gSessions and gHolders
// and restores the setting when nobody holds any more. Acts once per session; a second end
// notification of the same connection does nothing.
void endConnection(const SessionRef& session, const PowerSeams& seams = {});

}  // namespace sleephelper
