// The listener's implementation of Connection over an Asio local stream socket. Internal to the
// xpc layer. Every member except the ReplySink and the public resume()/invalidate() runs on the
// listener's queue.
//
// Answers are written by the thread that gives them (the service's own queue, as a rule),
// straight to the socket, when no earlier answer is still queued and the socket takes the whole
// frame at once: the common answer then costs no hop back to the listener's queue. Otherwise
// the frame queues and the listener's queue writes it, in order, as the socket drains.
#pragma once

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/dispatch/queue.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/peer.h"

namespace xpc {

class ServerConnection final : public Connection,
                               public ReplySink,
                               public std::enable_shared_from_this<ServerConnection> {
 public:
  using Socket = asio::local::stream_protocol::socket;
  // Calls answered by nobody yet, per connection; past this the connection stops reading until
  // answers have gone out, so a peer cannot make the service queue unbounded work.
  static constexpr int kMaxPendingCalls = 32;

  // `queue` and `checkQueue` must live for the rest of the process (see listener.cpp). The peer's
  // code-signing check runs on `checkQueue`: it reads and hashes the peer's whole executable,
  // which must not hold up the calls of connections already running.
  ServerConnection(dispatch::Queue& queue, dispatch::Queue& checkQueue, Socket socket,
                   PeerIdentity peer, PeerCheck check);

  // Run once, on the queue, after the invalidation handler.
  void setEndedCallback(std::function<void(ServerConnection*)> ended);

  void setCodeSigningRequirement(std::string requirement) override;
  void setExportedInterface(InterfaceRef interface) override;
  void setExportedObject(std::shared_ptr<ExportedObject> object) override;
  void setInvalidationHandler(std::function<void()> handler) override;
  void setInterruptionHandler(std::function<void()> handler) override;
  void resume() override;
  void invalidate() override;
  pid_t processIdentifier() const override { return peer_.pid; }

  void deliverReply(Frame frame) override;

 private:
  enum class State { kSuspended, kChecking, kRunning, kInvalid };

  void onQueue(std::function<void()> work);
  void resumeNow();
  void admit(bool admitted);
  void startReading();
  void invalidateNow();
  bool peerSatisfiesRequirement() const;
  void onReadable(const std::error_code& error);
  // Reads what the socket holds into inbox_; false when the connection must end (end of stream,
  // error, or bytes from a process other than the admitted peer).
  bool receive();
  // Hands every complete call in inbox_ to the exported object while there is room; false when
  // the connection ended on the way.
  bool deliverBuffered();
  void deliverCall(const Message& call);
  void readIfRoom();
  // One more call answered; reading resumes if it had stopped for want of room. Any thread.
  void answered();
  void writeNext();

  dispatch::Queue& queue_;
  dispatch::Queue& checkQueue_;
  // Destroyed at invalidation, on the queue, so nothing of Asio outlives the connection's end.
  std::unique_ptr<Socket> socket_;
  PeerIdentity peer_;
  PeerCheck check_;
  std::optional<std::string> requirement_;
  InterfaceRef interface_;
  std::shared_ptr<ExportedObject> object_;
  std::function<void()> invalidationHandler_;
  std::function<void()> interruptionHandler_;
  std::function<void(ServerConnection*)> ended_;

  State state_ = State::kSuspended;
  std::vector<std::uint8_t> inbox_;  // bytes received and not yet delivered: under two frames
  bool reading_ = false;
  std::atomic<int> pending_ = 0;  // calls whose answer has not been written out

  // What the answering threads and the listener's queue share.
  struct Outbox {
    std::mutex mutex;
    int fd = -1;          // the socket while it is open; -1 from invalidation on
    bool queued = false;  // frames wait in `frames` and the queue writes them
    std::deque<Frame> frames;
  };
  Outbox out_;
};

}  // namespace xpc
