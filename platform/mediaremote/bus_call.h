// Asynchronous method calls whose answer handler runs exactly once: with the reply, or with null
// when the call could not be sent, the peer answered with an error, the deadline passed, or the
// connection went away first. Runs on the queue that owns the connection (the main queue).
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/mediaremote/bus_connection.h"

namespace mediaremote {

// How long a player may take to answer: a player that hangs delays only its own answer.
inline constexpr std::chrono::milliseconds kCallTimeout{3000};

struct MethodCall {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
  // Appends the arguments; returns a negative errno on failure. Empty for no arguments.
  std::function<int(sd_bus_message*)> appendArguments;
};

// The reply to read from, or null on any failure. The message is valid only during the call.
using ReplyHandler = std::function<void(sd_bus_message* reply)>;

void callMethod(BusConnection& connection, const MethodCall& call, ReplyHandler handler);

// Property reads through org.freedesktop.DBus.Properties: Get answers with a variant, GetAll
// with a{sv}.
MethodCall propertyGet(std::string destination, std::string path, std::string interface,
                       std::string property);
MethodCall propertyGetAll(std::string destination, std::string path, std::string interface);

}  // namespace mediaremote
