// The exactly-once call wrapper. Runs on the connection's queue (the main queue); a failure that
// is known at once is still reported later, on that queue, so callers never see their handler
// run inside their own call.
#include "platform/mediaremote/bus_call.h"

#include <asio/post.hpp>
#include <memory>
#include <tuple>

namespace mediaremote {
namespace {

// Owned by the call's slot: destroyed with it, after the reply or when the connection ends.
struct Pending {
  asio::io_context& context;
  ReplyHandler handler;

  ~Pending() {
    if (handler) asio::post(context, [h = std::move(handler)] { h(nullptr); });
  }
  Pending(asio::io_context& c, ReplyHandler h) : context(c), handler(std::move(h)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  ReplyHandler handler = std::move(pending->handler);
  pending->handler = nullptr;
  if (handler) handler(sd_bus_message_is_method_error(reply, nullptr) ? nullptr : reply);
  return 0;
}

void destroyPending(void* userdata) {
  delete static_cast<Pending*>(userdata);
}

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

int send(BusConnection& connection, const MethodCall& call, std::unique_ptr<Pending>& pending) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(connection.bus(), &raw, call.destination.c_str(),
                                         call.path.c_str(), call.interface.c_str(),
                                         call.member.c_str());
  std::unique_ptr<sd_bus_message, MessageUnref> message(raw);
  if (r < 0) return r;
  if (call.appendArguments && (r = call.appendArguments(message.get())) < 0) return r;
  sd_bus_slot* slot = nullptr;
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(kCallTimeout).count();
  r = sd_bus_call_async(connection.bus(), &slot, message.get(), onReply, pending.get(),
                        static_cast<std::uint64_t>(usec));
  if (r < 0) return r;
  // From here the slot owns the pending call; the bus keeps the slot until it is answered.
  sd_bus_slot_set_destroy_callback(slot, destroyPending);
  std::ignore = pending.release();  // freed by destroyPending
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  return 0;
}

}  // namespace

void callMethod(BusConnection& connection, const MethodCall& call, ReplyHandler handler) {
  auto pending = std::make_unique<Pending>(connection.context(), std::move(handler));
  if (!connection.isOpen() || send(connection, call, pending) < 0) return;  // ~Pending reports
  connection.sent();
}

MethodCall propertyGet(std::string destination, std::string path, std::string interface,
                       std::string property) {
  return {std::move(destination), std::move(path), "org.freedesktop.DBus.Properties", "Get",
          [interface = std::move(interface), property = std::move(property)](sd_bus_message* m) {
            return sd_bus_message_append(m, "ss", interface.c_str(), property.c_str());
          }};
}

MethodCall propertyGetAll(std::string destination, std::string path, std::string interface) {
  return {std::move(destination), std::move(path), "org.freedesktop.DBus.Properties", "GetAll",
          [interface = std::move(interface)](sd_bus_message* m) {
            return sd_bus_message_append(m, "s", interface.c_str());
          }};
}

}  // namespace mediaremote
