// sd-bus driven by Asio. All of it runs on the io_context given at open (the main queue).
#include "platform/mediaremote/bus_connection.h"

#include <malloc.h>
#include <poll.h>

#include <asio/post.hpp>
#include <chrono>

#include "platform/mediaremote/dbus_value.h"

namespace mediaremote {
namespace {
constexpr int kBatch = 64;
}  // namespace

std::shared_ptr<BusConnection> BusConnection::open(asio::io_context& context,
                                                   std::function<void()> onClosed) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_user(&raw) < 0) return nullptr;
  BusPtr bus(raw);
  int fd = sd_bus_get_fd(bus.get());
  if (fd < 0) return nullptr;
  auto connection = std::shared_ptr<BusConnection>(
      new BusConnection(context, std::move(bus), std::move(onClosed)));
  std::error_code error;
  connection->socket_.assign(fd, error);
  if (error) return nullptr;
  connection->wake();
  return connection;
}

BusConnection::BusConnection(asio::io_context& context, BusPtr bus, std::function<void()> onClosed)
    : context_(context),
      bus_(std::move(bus)),
      socket_(context),
      timer_(context),
      onClosed_(std::move(onClosed)) {}

BusConnection::~BusConnection() {
  // The descriptor belongs to sd-bus, which closes it itself.
  if (socket_.is_open()) socket_.release();
}

void BusConnection::wake() {
  if (processQueued_ || !open_) return;
  processQueued_ = true;
  asio::post(context_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->processQueued_ = false;
      self->process();
    }
  });
}

void BusConnection::sent() {
  if (open_) arm();
}

void BusConnection::process() {
  if (!open_) return;
  auto keepAlive = shared_from_this();  // a callback may drop the owner's reference
  // A bounded batch per turn, so that a player flooding the bus cannot starve the queue's other
  // work; the rest is processed in the next turn.
  for (int i = 0;; ++i) {
    if (i == kBatch) return wake();
    int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return lose();
    if (r == 0) break;
  }
  if (!sd_bus_is_open(bus_.get())) return lose();
  // A player's oversized message has been read and freed by now; the allocator would otherwise
  // keep its megabytes for the life of the process.
  if (takeOversizedMark()) malloc_trim(0);
  arm();
}

void BusConnection::arm() {
  int events = sd_bus_get_events(bus_.get());
  if (events < 0) return lose();
  auto onReady = [weak = weak_from_this()](bool* watched) {
    return [weak, watched](const std::error_code& error) {
      auto self = weak.lock();
      if (!self) return;
      *watched = false;
      if (error != asio::error::operation_aborted) self->process();
    };
  };
  if ((events & POLLIN) && !readWatched_) {
    readWatched_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_read, onReady(&readWatched_));
  }
  if ((events & POLLOUT) && !writeWatched_) {
    writeWatched_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_write, onReady(&writeWatched_));
  }
  armTimer();
}

void BusConnection::armTimer() {
  std::uint64_t deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus_.get(), &deadline) < 0) deadline = UINT64_MAX;
  if (deadline == timerDeadline_) return;
  timerDeadline_ = deadline;
  if (deadline == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  // sd-bus deadlines are CLOCK_MONOTONIC microseconds, the clock steady_clock reads on Linux.
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)));
  timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
    auto self = weak.lock();
    if (!self || error == asio::error::operation_aborted) return;
    self->timerDeadline_ = UINT64_MAX;
    self->process();
  });
}

void BusConnection::lose() {
  if (!open_) return;
  open_ = false;
  std::error_code ignored;
  socket_.cancel(ignored);
  timer_.cancel();
  if (onClosed_) asio::post(context_, std::move(onClosed_));
}

}  // namespace mediaremote
