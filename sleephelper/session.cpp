// The client protocol: Session's methods hop onto the hold's queue, where each calls one of the
// hold's verbs with the current time and then the reply.
#include "sleephelper/session.h"

#include <algorithm>
#include <vector>

#include "sleephelper/hold.h"

namespace sleephelper {
namespace {

// The program as one bounded line: control characters (a newline in a path, say) cannot split
// the reply, and a cut never ends inside a UTF-8 character.
std::string programField(const std::string& program) {
  if (program.empty()) return "-";
  std::string field = program;
  if (field.size() > kMaxProgramBytes) {
    std::size_t cut = kMaxProgramBytes;
    while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
    field.resize(cut);
  }
  for (char& c : field) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return field;
}

}  // namespace

std::string holdersReply(const std::set<SessionRef>& holders) {
  std::vector<const Session*> oldestFirst;
  oldestFirst.reserve(holders.size());
  for (const SessionRef& holder : holders) oldestFirst.push_back(holder.get());
  std::sort(oldestFirst.begin(), oldestFirst.end(),
            [](const Session* a, const Session* b) { return a->heldSince < b->heldSince; });
  if (oldestFirst.size() > kMaxListedHolders) oldestFirst.resize(kMaxListedHolders);

  std::string text = std::to_string(holders.size()) + "\n";
  for (const Session* holder : oldestFirst) {
    const Client& client = holder->client();
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(holder->heldSince.time_since_epoch());
    const long long uid =
        client.uid == static_cast<uid_t>(-1) ? -1 : static_cast<long long>(client.uid);
    text += std::to_string(client.pid) + " " + std::to_string(uid) + " " +
            std::to_string(since.count()) + " " + programField(client.program) + "\n";
  }
  return text;
}

void Session::setSleepDisabled(bool disabled, BoolReply reply) {
  hold_.queue().async([self = shared_from_this(), disabled, reply = std::move(reply)] {
    const Time now = std::chrono::steady_clock::now();
    reply(disabled ? self->hold_.hold(self, now) : self->hold_.release(self, now));
  });
}

void Session::ping(BoolReply reply) {
  hold_.queue().async([self = shared_from_this(), reply = std::move(reply)] {
    reply(self->hold_.keepAlive(self, std::chrono::steady_clock::now()));
  });
}

void Session::status(StatusReply reply) {
  hold_.queue().async([self = shared_from_this(), reply = std::move(reply)] {
    reply(self->hold_.readSetting(), kStatusText);
  });
}

void Session::holders(TextReply reply) {
  hold_.queue().async([self = shared_from_this(), reply = std::move(reply)] {
    reply(holdersReply(self->hold_.holders()));
  });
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
      {"holders:", "", "s",
       [](xpc::ExportedObject& object, const xpc::Values&, xpc::ReplyRef reply) {
         onProtocol(object, [&](SleepHelperProtocol& p) {
           p.holders([reply](const std::string& text) { reply->send({text}); });
         });
       }},
  });
  return interface;
}

}  // namespace sleephelper
