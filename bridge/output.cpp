// The output thread and its hand-over slot. The slot is the only state shared with the main
// queue and is guarded by one mutex; the write itself happens outside it.
#include "bridge/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/foundation/thread.h"

namespace bridge {

OutputLines::OutputLines(int fd, std::function<void()> failed)
    : fd_(fd), failed_(std::move(failed)) {}

bool OutputLines::start() {
  return foundation::detachThread([this] { run(); });
}

void OutputLines::submit(std::string line, CarriedArt art) {
  {
    const std::lock_guard lock(mutex_);
    waiting_ = Waiting{std::move(line), std::move(art)};
  }
  changed_.notify_all();
}

std::optional<CarriedArt> OutputLines::withdraw() {
  const std::lock_guard lock(mutex_);
  if (!waiting_) return std::nullopt;
  CarriedArt art = std::move(waiting_->art);
  waiting_.reset();
  return art;
}

bool OutputLines::waitUntilIdle(dispatch::Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return !writing_; });
}

void OutputLines::run() {
  std::string line;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      changed_.notify_all();
      changed_.wait(lock, [this] { return waiting_.has_value(); });
      line = std::move(waiting_->line);
      waiting_.reset();
      writing_ = true;
    }
    if (!write(line)) {
      failed_();
      return;
    }
  }
}

// Writes the whole line. A descriptor that was handed over non-blocking is waited on until it
// takes more; the thread is there to wait, after all.
bool OutputLines::write(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
      (void)poll(&ready, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;  // EPIPE when the reader is gone; any other error ends the output as well
    }
  }
  return true;
}

}  // namespace bridge
