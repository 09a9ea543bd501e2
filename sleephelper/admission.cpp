// Admission of connections (on the listener's queue) and the connection end step (on gQueue).
#include "sleephelper/admission.h"

#include "platform/dispatch/queue_check.h"
#include "sleephelper/inhibitor.h"
#include "sleephelper/session.h"

namespace sleephelper {

bool Delegate::shouldAcceptNewConnection(xpc::Listener&,
                                         const std::shared_ptr<xpc::Connection>& connection) {
  if (!gRequirement) return false;
  connection->setCodeSigningRequirement(*gRequirement);

  auto session = std::make_shared<Session>(Client{connection->processIdentifier(),
                                                  connection->effectiveUserIdentifier(),
                                                  connection->executablePath()});
  connection->setExportedInterface(sleepHelperInterface());
  connection->setExportedObject(session);

  // Interruption and invalidation may both be reported; the end step acts once.
  auto end = [session] { gQueue->async([session] { endConnection(session); }); };
  connection->setInvalidationHandler(end);
  connection->setInterruptionHandler(end);

  // Queued before the connection resumes, so the session is in gSessions before any of its
  // requests runs on gQueue.
  gQueue->async([session] { beginSession(session); });
  connection->resume();
  return true;
}

void beginSession(const SessionRef& session) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  gSessions.insert(session);
  gAcceptedSinceTick = true;
}

void endConnection(const SessionRef& session, const PowerSeams& seams) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  if (gSessions.erase(session) == 0) return;
  if (gHolders.erase(session) != 0) updateInhibitor();
  if (gHolders.empty()) restoreIfNeeded(gDisabled, seams);
}

}  // namespace sleephelper
