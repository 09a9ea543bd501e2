// Serial queues: each queue is an io_context run by exactly one thread, which is what makes its
// blocks run one at a time and in order.
#include "platform/dispatch/queue.h"

#include <unistd.h>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <thread>

namespace dispatch {
namespace {

// The queue whose block the calling thread is running, if any.
thread_local const Queue* tCurrent = nullptr;

class ThreadQueue final : public Queue {
 public:
  explicit ThreadQueue(std::string label)
      : Queue(std::move(label)), thread_([this] { runHere(); }) {}

  ~ThreadQueue() override {
    work_.reset();
    context_->stop();
    // A queue released by one of its own blocks (exit() running destructors, say) cannot wait
    // for itself: its thread finishes the current block on its own reference to the context.
    if (isCurrent()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_->get_executor()};
  std::thread thread_;
};

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue("main") {}
  using Queue::runHere;

  asio::executor_work_guard<asio::io_context::executor_type> work_{context_->get_executor()};
};

MainQueue& theMainQueue() {
  // Never destroyed: blocks may still be queued on it while the process exits.
  static MainQueue* queue = new MainQueue;
  return *queue;
}

}  // namespace

void Queue::async(Block block) {
  asio::post(*context_, std::move(block));
}

void Queue::sync(const Block& block) {
  if (isCurrent()) {
    block();
    return;
  }
  std::promise<void> done;
  asio::post(*context_, [&] {
    block();
    done.set_value();
  });
  done.get_future().wait();
}

void Queue::after(Clock::duration delay, Block block) {
  auto timer = std::make_shared<asio::steady_timer>(*context_, delay);
  timer->async_wait([timer, block = std::move(block)](const std::error_code& error) {
    if (!error) block();
  });
}

bool Queue::isCurrent() const {
  return tCurrent == this;
}

void Queue::runHere() {
  const std::shared_ptr<asio::io_context> context = context_;
  const Queue* outer = tCurrent;
  tCurrent = this;
  context->run();
  tCurrent = outer;
}

std::shared_ptr<Queue> createQueue(std::string label) {
  return std::make_shared<ThreadQueue>(std::move(label));
}

Queue& mainQueue() {
  return theMainQueue();
}

void dispatchMain() {
  for (;;) {
    theMainQueue().runHere();
    // Only a stopped context returns; the main thread still never comes back.
    pause();
  }
}

namespace {
constexpr auto kSlice = std::chrono::milliseconds(5);
}  // namespace

bool runMainUntil(const std::function<bool()>& done, Clock::duration limit) {
  MainQueue& queue = theMainQueue();
  const auto deadline = Clock::now() + limit;
  const Queue* outer = tCurrent;
  tCurrent = &queue;
  bool reached = done();
  // Short slices, so that a condition another thread makes true is seen promptly too.
  while (!reached && Clock::now() < deadline) {
    queue.context().run_one_until(std::min(deadline, Clock::now() + kSlice));
    reached = done();
  }
  tCurrent = outer;
  return reached;
}

}  // namespace dispatch
