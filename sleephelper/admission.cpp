// Admission of connections, on the listener's queue.
#include "sleephelper/admission.h"

#include "sleephelper/hold.h"
#include "sleephelper/session.h"

namespace sleephelper {

bool Delegate::shouldAcceptNewConnection(xpc::Listener&,
                                         const std::shared_ptr<xpc::Connection>& connection) {
  if (!requirement_) return false;
  connection->setCodeSigningRequirement(*requirement_);

  auto session = std::make_shared<Session>(
      hold_, Client{connection->processIdentifier(), connection->effectiveUserIdentifier(),
                    connection->executablePath()});
  connection->setExportedInterface(sleepHelperInterface());
  connection->setExportedObject(session);

  // Interruption and invalidation may both be reported; the end step acts once.
  Hold& hold = hold_;
  auto end = [&hold, session] { hold.queue().async([&hold, session] { hold.end(session); }); };
  connection->setInvalidationHandler(end);
  connection->setInterruptionHandler(end);

  // Queued before the connection resumes, so the session is live before any of its requests runs
  // on the hold's queue.
  hold.queue().async([&hold, session] { hold.openSession(session); });
  connection->resume();
  return true;
}

}  // namespace sleephelper
