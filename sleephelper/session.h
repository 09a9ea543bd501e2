// The client protocol of the daemon: SleepHelperProtocol, its description on the wire, Session,
// the exported object of one accepted connection, and the text of the holders reply.
//
// Thread model: the protocol methods are called on the connection's queue (the listener's); each
// only captures what its work needs and queues that work on the hold's queue, where it calls one
// of the hold's verbs and then the reply.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/xpc/interface.h"
#include "sleephelper/protocol.h"
#include "sleephelper/session_ref.h"

namespace sleephelper {

// The status text that status() replies with: a constant, not read from anywhere.
inline constexpr const char* kStatusText = "1";

class SleepHelperProtocol : public xpc::ExportedObject {
 public:
  using BoolReply = std::function<void(bool)>;
  using StatusReply = std::function<void(bool, const std::string&)>;
  using TextReply = std::function<void(const std::string&)>;

  // Holds (YES) or releases (NO) sleep disabled for this client. Replies, for YES, whether sleep
  // is now disabled by the daemon; for NO, whether it no longer is.
  virtual void setSleepDisabled(bool disabled, BoolReply reply) = 0;
  // Keep-alive. Replies whether sleep is disabled by the daemon.
  virtual void ping(BoolReply reply) = 0;
  // Replies whether sleep is disabled according to the system setting, and the status text.
  virtual void status(StatusReply reply) = 0;
  // Replies who holds sleep disabled, in the text format of protocol.h.
  virtual void holders(TextReply reply) = 0;
};

// The exported interface built from SleepHelperProtocol: setSleepDisabled (b) -> b,
// ping () -> b, status () -> bs, holders () -> s, in SleepHelperOp order.
xpc::InterfaceRef sleepHelperInterface();

// Who a session's client is, as the connection found it when it connected. Shown to people (the
// holders reply, the logind lock's reason), never used to decide anything.
struct Client {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  std::string program;  // the executable's path; empty when unknown
};

class Hold;

// One accepted connection's exported object. Its identity is what the hold's sets of sessions and
// holders hold; it also knows its client, for showing who holds. Create it with std::make_shared;
// `hold` must outlive it.
class Session final : public SleepHelperProtocol, public std::enable_shared_from_this<Session> {
 public:
  explicit Session(Hold& hold, Client client = {}) : hold_(hold), client_(std::move(client)) {}

  void setSleepDisabled(bool disabled, BoolReply reply) override;
  void ping(BoolReply reply) override;
  void status(StatusReply reply) override;
  void holders(TextReply reply) override;

  const Client& client() const { return client_; }
  // When the session last became a holder (wall-clock time, for people); written by the hold,
  // on its queue only.
  std::chrono::system_clock::time_point heldSince;

 private:
  Hold& hold_;
  const Client client_{};
};

// The holders reply for these holders, in the text format of protocol.h.
[[nodiscard]] std::string holdersReply(const std::set<SessionRef>& holders);

}  // namespace sleephelper
