// The named-service listener: accepts on its socket, identifies each peer, bounds each user's
// connections, asks the delegate. Its state (the acceptor, the live connections and the count
// per user) is owned by its own serial queue.
#include "platform/xpc/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <asio/steady_timer.hpp>
#include <unordered_map>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "platform/xpc/pidfd.h"
#include "platform/xpc/server_connection.h"
#include "platform/xpc/service_socket.h"

namespace xpc {
namespace {

using Protocol = asio::local::stream_protocol;

// After a failed accept (out of descriptors, say) the listener waits this long before trying
// again instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

class ServiceListener final : public Listener {
 public:
  ServiceListener(std::string_view name, ListenerOptions options)
      : name_(name),
        path_(options.socketDirectory + "/" + name_),
        maxPerUser_(options.maxConnectionsPerUser),
        shared_(std::make_shared<ListenerShared>(ListenerShared{
            dispatch::createQueue(name_ + ".xpc"),
            dispatch::createQueue(name_ + ".xpc.check"),
            options.peerCheck ? std::move(options.peerCheck) : PeerCheck(&codeSigningCheck),
            options.frameTimeLimit,
            RefusalLog(name_),
            false,
            {},
            nullptr,
            {},
            false})),
        acceptor_(std::make_unique<Protocol::acceptor>(queue().context())),
        retry_(std::make_unique<asio::steady_timer>(queue().context())) {}

  ~ServiceListener() override {
    invalidate();
    // The Asio objects go on the queue that runs their handlers; the handlers cancelled above
    // run before that and find the acceptor closed.
    queue().sync([] {});
    queue().sync([this] {
      acceptor_.reset();
      retry_.reset();
    });
  }

  void setDelegate(ListenerDelegate* delegate) override { delegate_ = delegate; }

  bool resume() override {
    if (!isValidServiceName(name_)) {
      vtlog::line("xpc: invalid service name \"" + name_ + "\"");
      return false;
    }
    ServiceSocket socket = openServiceSocket(path_);
    if (!socket.fd) {
      vtlog::line("xpc: cannot listen on " + path_ + ": " + socket.error);
      return false;
    }
    bool ok = false;
    queue().sync([&] {
      std::error_code error;
      // The acceptor owns the descriptor only once assign() succeeds.
      acceptor_->assign(Protocol(), socket.fd.get(), error);
      if (error) return;
      socket.fd.release();
      shared_->stampsPidfds = socket.stampsPidfds;
      ok = true;
      acceptWaiting();
      acceptNext();
    });
    if (!ok) vtlog::line("xpc: cannot listen on " + path_);
    return ok;
  }

  void invalidate() override {
    queue().sync([this] {
      std::error_code ignored;
      acceptor_->close(ignored);
      retry_->cancel();
      auto connections = std::move(connections_);
      connections_.clear();
      for (auto& [raw, connection] : connections) connection->invalidate();
    });
  }

  const std::string& socketPath() const override { return path_; }

 private:
  dispatch::Queue& queue() const { return *shared_->queue; }

  // A connection inherits the listening socket's sender stamps when it connects (on older
  // kernels, when it is accepted). Those made before the socket had them (the one that made
  // systemd start the service, say) are taken now and given them one by one; every later one
  // comes with them.
  void acceptWaiting() {
    DISPATCH_ASSERT_ON_QUEUE(queue());
    std::error_code error;
    acceptor_->non_blocking(true, error);  // so that the accepts below never wait
    if (error) return;
    for (;;) {
      posix::UniqueFd fd(
          ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd && errno == EINTR) continue;
      if (!fd) return;  // none waits (or none can be had now: the acceptor tries again)
      if (!enableSenderCredentials(fd.get()) ||
          (shared_->stampsPidfds && !enablePidfdSenders(fd.get()))) {
        continue;  // closed: its sender could not be told
      }
      Protocol::socket socket(queue().context());
      socket.assign(Protocol(), fd.get(), error);
      if (error) continue;
      fd.release();
      onAccepted(std::move(socket));
    }
  }

  void acceptNext() {
    DISPATCH_ASSERT_ON_QUEUE(queue());
    acceptor_->async_accept([this](const std::error_code& error, Protocol::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_->is_open()) return;
      if (error) {
        retry_->expires_after(kAcceptRetry);
        retry_->async_wait([this](const std::error_code& e) {
          if (!e) acceptNext();
        });
        return;
      }
      onAccepted(std::move(socket));
      acceptNext();
    });
  }

  void onAccepted(Protocol::socket socket) {
    DISPATCH_ASSERT_ON_QUEUE(queue());
    // The socket stamps reads with their sender from the start: it inherits that from the
    // listening socket (service_socket.h).
    PeerProcess peer = identifyPeer(socket.native_handle());
    const uid_t uid = peer.uid;
    if (perUser_[uid] >= maxPerUser_) {
      shared_->refusals.refused(peer.pid, uid, "its user has too many connections");
      if (perUser_[uid] == 0) perUser_.erase(uid);
      return;  // the socket closes here
    }
    ++perUser_[uid];
    const pid_t pid = peer.pid;
    auto connection =
        std::make_shared<ServerConnection>(shared_, std::move(socket), std::move(peer));
    ServerConnection* raw = connection.get();
    connections_.emplace(raw, connection);
    connection->setEndedCallback([this, raw, uid] {
      connections_.erase(raw);
      if (--perUser_[uid] == 0) perUser_.erase(uid);
    });
    const std::shared_ptr<Connection> handle = connection;
    if (!delegate_ || !delegate_->shouldAcceptNewConnection(*this, handle)) {
      shared_->refusals.refused(pid, uid, "the service does not accept connections");
      connection->invalidate();
    }
  }

  const std::string name_;
  const std::string path_;
  const int maxPerUser_;
  const std::shared_ptr<ListenerShared> shared_;
  ListenerDelegate* delegate_ = nullptr;
  std::unique_ptr<Protocol::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> retry_;
  std::unordered_map<ServerConnection*, std::shared_ptr<ServerConnection>> connections_;
  std::unordered_map<uid_t, int> perUser_;
};

}  // namespace

std::unique_ptr<Listener> Listener::createForService(std::string_view name,
                                                     ListenerOptions options) {
  return std::make_unique<ServiceListener>(name, std::move(options));
}

}  // namespace xpc
