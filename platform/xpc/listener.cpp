// The named-service listener: accepts on its socket, identifies each peer, asks the delegate.
// Its state (the acceptor and the live connections) is owned by its own serial queue.
#include "platform/xpc/listener.h"

#include <unistd.h>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/log/log.h"
#include "platform/security/requirement_check.h"
#include "platform/xpc/server_connection.h"
#include "platform/xpc/service_socket.h"

namespace xpc {
namespace {

using Protocol = asio::local::stream_protocol;

// After a failed accept (out of descriptors, say) the listener waits this long before trying
// again instead of spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// A listener's queues live for the rest of the process: answers, checks and handlers of its
// connections may still arrive after the listener is gone, and the queues must never be torn
// down under them, nor at exit while other queues still run. Two per listener (its own and the
// one its connections' code-signing checks run on); a daemon has one listener.
dispatch::Queue& createListenerQueue(const std::string& label) {
  static std::mutex mutex;
  static auto* queues = new std::vector<std::shared_ptr<dispatch::Queue>>;
  std::lock_guard lock(mutex);
  queues->push_back(dispatch::createQueue(label));
  return *queues->back();
}

class ServiceListener final : public Listener {
 public:
  ServiceListener(std::string_view name, ListenerOptions options)
      : name_(name),
        path_(options.socketDirectory + "/" + name_),
        check_(options.peerCheck ? std::move(options.peerCheck) : PeerCheck(&defaultCheck)),
        queue_(createListenerQueue(name_ + ".xpc")),
        checkQueue_(createListenerQueue(name_ + ".xpc.check")),
        acceptor_(std::make_unique<Protocol::acceptor>(queue_.context())),
        retry_(std::make_unique<asio::steady_timer>(queue_.context())) {}

  ~ServiceListener() override {
    invalidate();
    // The Asio objects go on the queue that runs their handlers; the handlers cancelled above
    // run before that and find the acceptor closed.
    queue_.sync([] {});
    queue_.sync([this] {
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
    queue_.sync([&] {
      std::error_code error;
      const int fd = socket.fd.release();
      acceptor_->assign(Protocol(), fd, error);
      if (error) {
        ::close(fd);
        return;
      }
      ok = true;
      acceptNext();
    });
    if (!ok) vtlog::line("xpc: cannot listen on " + path_);
    return ok;
  }

  void invalidate() override {
    auto stop = [this] {
      std::error_code ignored;
      acceptor_->close(ignored);
      retry_->cancel();
      auto connections = std::move(connections_);
      connections_.clear();
      for (auto& [raw, connection] : connections) connection->invalidate();
    };
    queue_.sync(stop);
  }

  const std::string& socketPath() const override { return path_; }

 private:
  static bool defaultCheck(int fd, std::string_view requirement) {
    return security::executableSatisfies(fd, requirement);
  }

  void acceptNext() {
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
    enableSenderCredentials(socket.native_handle());
    PeerIdentity peer = identifyPeer(socket.native_handle());
    auto connection = std::make_shared<ServerConnection>(queue_, checkQueue_, std::move(socket),
                                                         std::move(peer), check_);
    connections_.emplace(connection.get(), connection);
    connection->setEndedCallback([this](ServerConnection* ended) { connections_.erase(ended); });
    const std::shared_ptr<Connection> handle = connection;
    if (!delegate_ || !delegate_->shouldAcceptNewConnection(*this, handle)) {
      connection->invalidate();
    }
  }

  const std::string name_;
  const std::string path_;
  const PeerCheck check_;
  ListenerDelegate* delegate_ = nullptr;
  dispatch::Queue& queue_;
  dispatch::Queue& checkQueue_;
  std::unique_ptr<Protocol::acceptor> acceptor_;
  std::unique_ptr<asio::steady_timer> retry_;
  std::unordered_map<ServerConnection*, std::shared_ptr<ServerConnection>> connections_;
};

}  // namespace

std::unique_ptr<Listener> Listener::createForService(std::string_view name,
                                                     ListenerOptions options) {
  return std::make_unique<ServiceListener>(name, std::move(options));
}

}  // namespace xpc
