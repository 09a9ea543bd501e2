// The timerfd behind DeadlineTimer. Runs on the queue of its io_context.
#include "platform/mediaremote/deadline_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <tuple>

namespace mediaremote {
namespace {

// A timerfd that cannot be made (no descriptors left) leaves the timer unable to fire: the
// deadline then passes unnoticed and answers wait for the call itself to end.
int makeTimerFd() {
  return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

}  // namespace

DeadlineTimer::DeadlineTimer(asio::io_context& context, std::function<void()> fired)
    : fd_(context), fired_(std::move(fired)) {
  int fd = makeTimerFd();
  if (fd < 0) return;
  fd_.assign(fd);
  wait();
}

void DeadlineTimer::arm(std::chrono::steady_clock::duration delay) {
  if (!fd_.is_open()) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
  if (ns <= 0) ns = 1;  // zero would disarm
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
  setting.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  armed_ = timerfd_settime(fd_.native_handle(), 0, &setting, nullptr) == 0;
}

void DeadlineTimer::disarm() {
  if (!armed_) return;
  itimerspec setting{};
  // Fails only for a bad descriptor or setting, neither of which this one can have; a timer left
  // running would wake the queue once, and its expiry is ignored while disarmed (see wait).
  std::ignore = timerfd_settime(fd_.native_handle(), 0, &setting, nullptr);
  armed_ = false;
}

void DeadlineTimer::wait() {
  // The wait holds no reference to this object beyond its life: the descriptor is closed with
  // it, which ends the wait with an error.
  fd_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
    if (error) return;
    std::uint64_t expirations = 0;
    ssize_t n = ::read(fd_.native_handle(), &expirations, sizeof expirations);
    wait();
    if (n == sizeof expirations && armed_) {
      armed_ = false;
      fired_();
    }
  });
}

}  // namespace mediaremote
