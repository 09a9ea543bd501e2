// The listener's implementation of Connection over an Asio local stream socket. Internal to the
// xpc layer.
//
// A connection is a small state machine, run on the listener's queue:
//
//   suspended --resume()--> checking --admitted--> greeting --hello answered--> running
//        \                     |                      |                            |
//         `--------------------+----------------------+----------------------------`--> invalid
//
// A connection given no requirement goes from suspended straight to greeting. While checking,
// the peer's code-signing check runs on the listener's check queue; a peer that writes anything
// or hangs up meanwhile is dropped and its check skipped. Admitted, the connection sends a hello
// with a fresh nonce (wire.h), from the check queue at once, and the peer's first frame must
// answer it.
// Frames are read by a FrameReader (which also checks that only the admitted process writes,
// compared by pidfd) and answers leave through an Outbox (one send path, in order). Every frame
// of an admitted peer is acted on only while the peer still runs the image that was checked (no
// exec since); a peer that changed is refused. A frame left unfinished, or a hello
// left unanswered, for longer than the frame time limit ends the connection.
//
// Every member runs on the listener's queue, except runCheck() (the check queue, while the
// state is kChecking), deliverReply() (any thread, through the Outbox) and the public
// resume()/invalidate(), which hop onto the queue.
#pragma once

#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/xpc/check_turns.h"
#include "platform/xpc/connection.h"
#include "platform/xpc/frame_reader.h"
#include "platform/xpc/outbox.h"
#include "platform/xpc/peer.h"
#include "platform/xpc/refusal_log.h"

namespace xpc {

// What a listener shares with each of its connections. The connections hold it, so the queues
// live as long as any connection, answer or check still needs them, and no longer.
struct ListenerShared {
  std::shared_ptr<dispatch::Queue> queue;       // the listener's, where connections live
  std::shared_ptr<dispatch::Queue> checkQueue;  // where code-signing checks run, one at a time
  PeerCheck check;
  std::chrono::milliseconds frameTimeLimit;
  RefusalLog refusals;  // touched on `queue` only
  // Whether accepted sockets stamp reads with a pidfd of their writer; set before the first
  // accept.
  bool stampsPidfds = false;
  // The last requirement compiled, so that the same text given to every connection is compiled
  // once; `queue` only.
  std::string requirementText;
  std::shared_ptr<const security::CompiledRequirement> requirement;
  // Checks waiting for the check queue, users in turn, and whether one runs; `queue` only. A
  // check runs on the check queue and ends by queueing, on `queue`, a step that calls
  // checkFinished().
  CheckTurns<std::function<void()>> checkTurns;
  bool checkRunning = false;
};

// Starts the next waiting check when none runs. On the listener's queue.
void startNextCheck(const std::shared_ptr<ListenerShared>& shared);
// The running check is over: the next one may start. On the listener's queue.
void checkFinished(const std::shared_ptr<ListenerShared>& shared);

class ServerConnection final : public Connection,
                               public ReplySink,
                               public std::enable_shared_from_this<ServerConnection> {
 public:
  using Socket = asio::local::stream_protocol::socket;
  // Calls answered by nobody yet, per connection; past this the connection stops reading until
  // answers have gone out, so a peer cannot make the service queue unbounded work.
  static constexpr int kMaxPendingCalls = 32;

  ServerConnection(std::shared_ptr<ListenerShared> shared, Socket socket, PeerProcess peer);

  // Run once, on the queue, after the invalidation handler.
  void setEndedCallback(std::function<void()> ended);

  void setCodeSigningRequirement(std::string requirement) override;
  void setExportedInterface(InterfaceRef interface) override;
  void setExportedObject(std::shared_ptr<ExportedObject> object) override;
  void setInvalidationHandler(std::function<void()> handler) override;
  void setInterruptionHandler(std::function<void()> handler) override;
  void resume() override;
  void invalidate() override;
  pid_t processIdentifier() const override { return peer_.pid; }
  uid_t effectiveUserIdentifier() const override { return peer_.uid; }
  std::string executablePath() const override { return executablePath_; }

  void deliverReply(Frame frame) override;

 private:
  enum class State { kSuspended, kChecking, kGreeting, kRunning, kInvalid };

  dispatch::Queue& queue() const { return *shared_->queue; }
  void onQueue(std::function<void()> work);
  void resumeNow();
  void watchWhileChecking();
  // On the check queue: checks the peer and, once admitted, greets it from there at once.
  void runCheck();
  void admit(const std::string& problem);
  // Whether the admitted peer still runs the image that was checked; refuses it when not.
  bool stillAdmitted();
  void refuse(const std::string& reason);
  void greet();
  void invalidateNow();

  void readIfRoom();
  void onReadable(const std::error_code& error);
  // Acts on every complete frame received while there is room; false when the connection ended.
  bool deliverReceived();
  void onHello(const Message& hello);
  void deliverCall(const Message& call);
  void armFrameTimer();

  void afterSend(const Outbox::Progress& progress);
  void awaitWritable();
  void answered(int count);

  const std::shared_ptr<ListenerShared> shared_;
  // Destroyed at invalidation, on the queue, so nothing of Asio outlives the connection's end.
  std::unique_ptr<Socket> socket_;
  std::unique_ptr<asio::steady_timer> frameTimer_;
  PeerProcess peer_;
  std::string executablePath_;  // named from peer_.executable at accept, before it is closed
  FrameReader::Sender sender_;  // who may write, once admitted
  bool stampsPidfds_ = false;
  std::shared_ptr<const security::CompiledRequirement> requirement_;
  bool hasRequirement_ = false;
  InterfaceRef interface_;
  std::shared_ptr<ExportedObject> object_;
  std::function<void()> invalidationHandler_;
  std::function<void()> interruptionHandler_;
  std::function<void()> ended_;

  State state_ = State::kSuspended;
  std::atomic<bool> dropped_ = false;  // read by the check queue: skip a check no one waits for
  Nonce nonce_{};
  FrameReader reader_;
  bool reading_ = false;
  bool frameTimerArmed_ = false;
  std::atomic<int> pending_ = 0;  // calls whose answer has not been written out
  Outbox outbox_;
};

}  // namespace xpc
