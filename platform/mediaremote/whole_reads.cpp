// The second reader's thread: it owns its libdbus connection, and everything else it shares with
// the main queue goes through the job list under the mutex.
#include "platform/mediaremote/whole_reads.h"

#include <dbus/dbus.h>

#include <asio/post.hpp>
#include <chrono>

#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/player_reads.h"

namespace mediaremote {
namespace {

// How long the thread waits for the bus at a time, so that it notices it is asked to stop.
constexpr int kSliceMs = 50;

struct ConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionClose>;
using MessagePtr = std::shared_ptr<DBusMessage>;

MessagePtr adopt(DBusMessage* m) {
  return {m, [](DBusMessage* p) {
            if (p) dbus_message_unref(p);
          }};
}

}  // namespace

WholeReads::WholeReads(asio::io_context& context, std::string busAddress)
    : context_(context), address_(std::move(busAddress)), thread_([this] { run(); }) {}

WholeReads::~WholeReads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void WholeReads::getAll(std::string destination, std::string interface, Done done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(destination), std::move(interface), std::move(done)});
  }
  wake_.notify_one();
}

bool WholeReads::stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

namespace {

// One call, waited for in short slices; null on any failure, an error answer included.
MessagePtr call(DBusConnection* connection, DBusMessage* message,
                const std::function<bool()>& stopping) {
  DBusPendingCall* pending = nullptr;
  const auto timeout = static_cast<int>(kCallTimeout.count());
  if (!message || !dbus_connection_send_with_reply(connection, message, &pending, timeout) ||
      !pending)
    return nullptr;
  while (!dbus_pending_call_get_completed(pending) && !stopping() &&
         dbus_connection_read_write_dispatch(connection, kSliceMs)) {
  }
  MessagePtr reply;
  if (dbus_pending_call_get_completed(pending))
    reply = adopt(dbus_pending_call_steal_reply(pending));
  dbus_pending_call_cancel(pending);
  dbus_pending_call_unref(pending);
  if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
    return nullptr;
  return reply;
}

// A private connection that has said Hello; null when the bus cannot be reached.
ConnectionPtr open(const std::string& address, const std::function<bool()>& stopping) {
  DBusConnection* raw = dbus_connection_open_private(address.c_str(), nullptr);
  if (!raw) return nullptr;
  ConnectionPtr connection(raw);
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  MessagePtr hello = adopt(dbus_message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
  if (!call(raw, hello.get(), stopping)) return nullptr;
  return connection;
}

}  // namespace

void WholeReads::run() {
  ConnectionPtr connection;
  const std::function<bool()> stop = [this] { return stopping(); };
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (connection && !dbus_connection_get_is_connected(connection.get())) connection.reset();
    if (!connection) connection = open(address_, stop);
    MessagePtr reply;
    if (connection) {
      MessagePtr request = adopt(dbus_message_new_method_call(
          job.destination.c_str(), kMprisPath, "org.freedesktop.DBus.Properties", "GetAll"));
      const char* interface = job.interface.c_str();
      if (request &&
          dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID))
        reply = call(connection.get(), request.get(), stop);
    }
    asio::post(context_, [done = std::move(job.done), reply] { done(reply.get()); });
  }
}

}  // namespace mediaremote
