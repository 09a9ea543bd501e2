// A one-shot timer that can be disarmed for real. An Asio timer that is cancelled still wakes its
// io_context at the old expiry (the reactor keeps its kernel timer until then), so a deadline that
// is nearly always met before it expires would cost a wakeup every time. This one is a timerfd of
// its own: disarming it takes the expiry back from the kernel. Lives on the queue that runs
// `context` (the main queue).
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>

namespace mediaremote {

class DeadlineTimer {
 public:
  // `fired` runs on `context` each time an armed deadline passes.
  DeadlineTimer(asio::io_context& context, std::function<void()> fired);
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Arms the timer for `delay` from now, replacing any deadline it had.
  void arm(std::chrono::steady_clock::duration delay);
  void disarm();
  bool armed() const { return armed_; }

 private:
  void wait();

  asio::posix::stream_descriptor fd_;
  std::function<void()> fired_;
  bool armed_ = false;
};

}  // namespace mediaremote
