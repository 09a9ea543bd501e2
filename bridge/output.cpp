// The output thread and its hand-over slot. The slot is the only state shared with the main
// queue and is guarded by one mutex; the write itself happens outside it.
#include "bridge/output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include "platform/foundation/thread.h"

namespace bridge {

namespace {

// A pipe's buffer is made of pages; bytes waiting in it may leave the first and the last page
// partly used, so that much room is never counted on.
constexpr long kPipeSlack = 2L * 4096;

}  // namespace

OutputLines::OutputLines(int fd, std::function<void()> failed)
    : fd_(fd), failed_(std::move(failed)) {
  struct stat st {};
  const bool blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
  if (fstat(fd, &st) == 0 && blocking) {
    if (S_ISREG(st.st_mode)) kind_ = Kind::kFile;
    if (S_ISFIFO(st.st_mode)) kind_ = Kind::kPipe;
  }
}

bool OutputLines::fitsNow(std::size_t size) const {
  if (kind_ == Kind::kFile) return true;
  if (kind_ != Kind::kPipe) return false;
  const int capacity = fcntl(fd_, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity <= 0 || ioctl(fd_, FIONREAD, &queued) != 0) return false;
  return static_cast<long>(size) <= capacity - static_cast<long>(queued) - kPipeSlack;
}

bool OutputLines::start() {
  return foundation::detachThread([this] { run(); });
}

void OutputLines::submit(std::string line, CarriedArt art) {
  std::unique_lock lock(mutex_);
  if (!writing_ && !waiting_ && fitsNow(line.size())) {
    // Marked as being written, so that waitUntilIdle() waits for it as for the thread's lines.
    writing_ = true;
    lock.unlock();
    const bool written = write(line);
    lock.lock();
    writing_ = false;
    lock.unlock();
    idle_.notify_all();
    if (!written) failed_();
    return;
  }
  waiting_ = Waiting{std::move(line), std::move(art)};
  lock.unlock();
  work_.notify_one();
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
  return idle_.wait_until(lock, deadline, [this] { return !writing_; });
}

void OutputLines::run() {
  std::string line;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      writing_ = false;
      idle_.notify_all();
      work_.wait(lock, [this] { return waiting_.has_value(); });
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
      std::ignore = poll(&ready, 1, -1);  // a failed wait shows in the next write
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;  // EPIPE when the reader is gone; any other error ends the output as well
    }
  }
  return true;
}

}  // namespace bridge
