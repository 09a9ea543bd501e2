// The client protocol: Session's methods hop onto gQueue, where the steps below change the
// daemon's state and the replies are called. Every step runs on gQueue.
#include "sleephelper/session.h"

#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"

namespace sleephelper {

bool setSleepDisabledStep(const SessionRef& session, bool disabled, const PowerSeams& seams) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  // Any request, a release included and holder or not, counts as keep-alive.
  gLastPing = now();
  if (disabled) {
    gHolders.insert(session);
    if (!gDisabled) {
      writeMarker(seams);
      gDisabled = applyDisabled(true, seams);
      if (!gDisabled) vtlog::line("SleepHelper: enabling SleepDisabled failed");
    }
    return gDisabled;
  }
  gHolders.erase(session);
  if (gHolders.empty()) restoreIfNeeded(gDisabled, seams);
  return !gDisabled;
}

bool pingStep(const SessionRef& session) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  // Only a holder's ping keeps the holds alive.
  if (gHolders.count(session) != 0) gLastPing = now();
  return gDisabled;
}

bool statusStep(const PowerSeams& seams) {
  DISPATCH_ASSERT_ON_QUEUE(*gQueue);
  const int actual = readActual(seams);
  return actual == -1 ? gDisabled : actual == 1;
}

void Session::setSleepDisabled(bool disabled, BoolReply reply) {
  gQueue->async([self = shared_from_this(), disabled, reply = std::move(reply)] {
    reply(setSleepDisabledStep(self, disabled));
  });
}

void Session::ping(BoolReply reply) {
  gQueue->async([self = shared_from_this(), reply = std::move(reply)] { reply(pingStep(self)); });
}

void Session::status(StatusReply reply) {
  gQueue->async([reply = std::move(reply)] { reply(statusStep(), kStatusText); });
}

namespace {

// Hands a decoded call to the protocol object. An exported object that does not implement the
// protocol gets nothing; its caller gets the error answer of a dropped reply.
template <typename Call>
void onProtocol(xpc::ExportedObject& object, Call call) {
  if (auto* protocol = dynamic_cast<SleepHelperProtocol*>(&object)) call(*protocol);
}

SleepHelperProtocol::BoolReply boolReply(xpc::ReplyRef reply) {
  return [reply = std::move(reply)](bool value) { reply->send({value}); };
}

}  // namespace

xpc::InterfaceRef sleepHelperInterface() {
  static const auto interface = std::make_shared<const xpc::Interface>(xpc::Interface{
      {"setSleepDisabled:reply:", "b", "b",
       [](xpc::ExportedObject& object, const xpc::Values& args, xpc::ReplyRef reply) {
         onProtocol(object, [&](SleepHelperProtocol& p) {
           p.setSleepDisabled(std::get<bool>(args[0]), boolReply(reply));
         });
       }},
      {"ping:", "", "b",
       [](xpc::ExportedObject& object, const xpc::Values&, xpc::ReplyRef reply) {
         onProtocol(object, [&](SleepHelperProtocol& p) { p.ping(boolReply(reply)); });
       }},
      {"status:", "", "bs",
       [](xpc::ExportedObject& object, const xpc::Values&, xpc::ReplyRef reply) {
         onProtocol(object, [&](SleepHelperProtocol& p) {
           p.status([reply](bool value, const std::string& text) { reply->send({value, text}); });
         });
       }},
  });
  return interface;
}

}  // namespace sleephelper
