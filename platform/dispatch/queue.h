// Serial dispatch queues on Asio: blocks submitted to a queue run one at a time, in submission
// order, on the one thread that runs that queue. A serial queue created with createQueue() has a
// thread of its own; the main queue is run by the process's main thread (dispatchMain,
// runMainUntil).
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Block = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Queue {
 public:
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Queues `block` and returns at once.
  void async(Block block);
  // Runs `block` on the queue and waits for it to finish. Called from a block already running on
  // this queue, it runs `block` in place instead of waiting for itself forever.
  void sync(const Block& block);
  // Queues `block` once `delay` has passed.
  void after(Clock::duration delay, Block block);

  const std::string& label() const { return label_; }
  // True while the calling thread is running a block of this queue.
  bool isCurrent() const;
  // The executor behind the queue, for timers, signal sets and sockets whose handlers must run
  // on this queue.
  asio::io_context& context() { return *context_; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}
  // Runs the queue's blocks on the calling thread until the context is stopped. The run holds
  // its own reference to the context, so a block may release the last reference to its queue.
  void runHere();

  std::shared_ptr<asio::io_context> context_ = std::make_shared<asio::io_context>(1);

 private:
  std::string label_;
};

// Creates a serial queue that runs on a new thread of its own. The queue lives while the
// returned pointer (or a copy) lives; destroying it stops the thread after the current block.
std::shared_ptr<Queue> createQueue(std::string label);

// The main queue: its blocks run on the main thread once that thread calls dispatchMain() or
// runMainUntil(). The main queue lives for the whole process.
Queue& mainQueue();

// Hands the calling (main) thread to the main queue for good.
[[noreturn]] void dispatchMain();

// Runs the main queue on the calling thread until `done` returns true or `limit` has passed;
// returns whether `done` became true. For tests and tools that must not park for good.
bool runMainUntil(const std::function<bool()>& done, Clock::duration limit);

}  // namespace dispatch
