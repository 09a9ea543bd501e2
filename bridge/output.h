// Standard output for snapshot lines, written by a thread of its own so that a reader that does
// not read never holds up the main queue (and with it the commands). The main queue hands each
// line over and goes on; the writing thread writes one line at a time. While it is stuck on a
// line, the newest line handed over waits in its place and any older waiting one is dropped:
// lines are whole snapshots, so the reader gets the newest state when it reads next, and the
// memory held is at most the line being written and the one waiting. When nothing is being
// written and the line surely fits (a regular file; a pipe with room for it), the main queue
// writes it itself: waking the thread for every line would cost more than the write.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/state.h"
#include "platform/dispatch/queue.h"

namespace bridge {

class OutputLines final : public LineSink {
 public:
  // Writes to `fd` from a new thread; `failed` runs on that thread when `fd` takes no more (its
  // reader is gone or it failed otherwise), after which nothing more is written. Created once,
  // never destroyed: the thread may be blocked in a write when the process ends.
  OutputLines(int fd, std::function<void()> failed);

  // False when the writing thread could not be started.
  bool start();

  void submit(std::string line, CarriedArt art) override;
  std::optional<CarriedArt> withdraw() override;

  // Waits until no line is being written, or until `deadline`; true when none is. A process that
  // ends soon after does not cut a line off in the middle unless its reader is stuck.
  bool waitUntilIdle(dispatch::Clock::time_point deadline);

 private:
  struct Waiting {
    std::string line;
    CarriedArt art;
  };
  void run();
  bool write(const std::string& line);
  // Whether a write of `size` bytes completes at once, without waiting for the reader.
  bool fitsNow(std::size_t size) const;

  const int fd_;
  enum class Kind { kFile, kPipe, kOther } kind_ = Kind::kOther;
  std::function<void()> failed_;
  std::mutex mutex_;
  std::condition_variable work_;  // the thread waits for a line
  std::condition_variable idle_;  // waitUntilIdle() waits for the line being written
  std::optional<Waiting> waiting_;
  bool writing_ = false;
};

}  // namespace bridge
