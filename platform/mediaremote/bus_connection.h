// The session-bus connection of the now-playing library and its place in a queue's event loop:
// the connection's socket is watched with Asio on the queue's io_context, sd-bus's own timeout
// (for method-call deadlines) is an Asio timer, and sd_bus_process runs there until it has
// nothing left to do, a bounded batch of messages per turn of the loop. Every callback sd-bus
// makes therefore runs on that queue (the main queue), which owns this object.
#pragma once

#include <systemd/sd-bus.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace mediaremote {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

class BusConnection : public std::enable_shared_from_this<BusConnection> {
 public:
  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and serves it on `context`. The
  // socket connect is the one blocking step; the handshake runs in the event loop. Null when no
  // session bus can be reached. `onClosed` runs once, on `context`, when the connection is lost.
  static std::shared_ptr<BusConnection> open(asio::io_context& context,
                                             std::function<void()> onClosed);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  sd_bus* bus() const { return bus_.get(); }
  asio::io_context& context() { return context_; }
  bool isOpen() const { return open_; }
  // Called after queueing messages: processes the connection soon, so that what was queued is
  // written and the watches follow sd-bus's new wishes.
  void wake();
  // Called after sending a message: sd-bus has written what it could, so nothing needs processing;
  // the watches and the deadline timer follow its new wishes at once, without a turn of the loop.
  void sent();

 private:
  BusConnection(asio::io_context& context, BusPtr bus, std::function<void()> onClosed);
  void process();
  void arm();
  void armTimer();
  void lose();

  asio::io_context& context_;
  BusPtr bus_;
  asio::posix::stream_descriptor socket_;
  asio::steady_timer timer_;
  std::uint64_t timerDeadline_ = UINT64_MAX;  // CLOCK_MONOTONIC µs the timer waits for
  std::function<void()> onClosed_;
  bool open_ = true;
  bool readWatched_ = false;
  bool writeWatched_ = false;
  bool processQueued_ = false;
};

}  // namespace mediaremote
