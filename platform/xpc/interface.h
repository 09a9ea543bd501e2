// Exported interfaces, exported objects and reply closures of XPC connections.
//
// An Interface is the table of operations a connection accepts: the operation number on the
// wire is the index into the table. Each method names the signature of its arguments and of its
// reply ("b" for one bool, "bs" for a bool and a string) and an invoker that hands a decoded call
// to the exported object. A call whose operation is not in the table, or whose arguments do not
// match the signature, is malformed and invalidates the connection.
//
// Every call is answered exactly once. The invoker receives a ReplyRef; the first send() on it
// answers the call and later ones are ignored. When the last reference to an unanswered Reply is
// released, the caller gets an error reply (ErrorCode::kNoReply) instead of waiting for ever.
// A Reply may be sent and released on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xpc/wire.h"

namespace xpc {

// The object a connection delivers calls to. Protocols derive from it.
class ExportedObject {
 public:
  virtual ~ExportedObject() = default;
};

// Where a Reply's frame goes: the connection that received the call. Thread-safe.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Queues `frame` as the answer of one call of this connection.
  virtual void deliverReply(Frame frame) = 0;
};

class Reply {
 public:
  Reply(std::weak_ptr<ReplySink> sink, std::uint32_t serial, std::string signature);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Answers the call. Values that do not match the reply signature answer it with an error
  // reply instead. Only the first call has an effect. A connection that ended drops the answer.
  void send(const Values& values);

 private:
  void deliver(Frame frame);

  std::mutex mutex_;
  bool sent_ = false;
  std::weak_ptr<ReplySink> sink_;
  const std::uint32_t serial_;
  const std::string signature_;
};

using ReplyRef = std::shared_ptr<Reply>;

struct Method {
  std::string name;
  std::string arguments;  // signature of the arguments
  std::string reply;      // signature of the reply
  // Called on the connection's queue with arguments that match `arguments`.
  std::function<void(ExportedObject& object, const Values& args, ReplyRef reply)> invoke;
};

using Interface = std::vector<Method>;
using InterfaceRef = std::shared_ptr<const Interface>;

}  // namespace xpc
