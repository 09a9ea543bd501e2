// Timer and signal sources. Each source's state lives in a shared block that its pending Asio
// handlers keep alive. Every Asio call on a source is made on its queue, which is what keeps the
// non-thread-safe Asio objects safe, with one exception: SignalSource::resume() adds the signal
// on the caller's thread, before it queues the first wait, so that nothing on the queue can be
// using the signal set yet.
#include "platform/dispatch/sources.h"

#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <csignal>

namespace dispatch {

struct TimerSource::State : std::enable_shared_from_this<State> {
  State(Queue& q, Clock::duration i, Block h)
      : queue(q), timer(q.context()), interval(i), handler(std::move(h)) {}

  void arm() {
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error || self->cancelled) return;
      self->handler();
      self->scheduleNext();
      self->arm();
    });
  }

  // Ticks keep their schedule; ticks missed while a long block ran are coalesced into one.
  void scheduleNext() {
    next += interval;
    const auto current = Clock::now();
    while (next <= current) next += interval;
  }

  Queue& queue;
  asio::steady_timer timer;
  Clock::duration interval;
  Block handler;
  Clock::time_point next;
  std::atomic<bool> resumed{false};
  std::atomic<bool> cancelled{false};
};

TimerSource::TimerSource(Queue& queue, Clock::duration interval, Clock::duration /*leeway*/,
                         Block handler)
    : state_(std::make_shared<State>(queue, interval, std::move(handler))) {}

TimerSource::~TimerSource() {
  cancel();
}

void TimerSource::resume() {
  if (state_->resumed.exchange(true)) return;
  state_->next = Clock::now() + state_->interval;
  state_->queue.async([state = state_] {
    if (!state->cancelled) state->arm();
  });
}

void TimerSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  state_->queue.async([state = state_] { state->timer.cancel(); });
}

struct SignalSource::State : std::enable_shared_from_this<State> {
  State(Queue& q, int n, Block h)
      : queue(q), signals(q.context()), number(n), handler(std::move(h)) {}

  void wait() {
    signals.async_wait([self = shared_from_this()](const std::error_code& error, int) {
      if (error || self->cancelled) return;
      self->handler();
      self->wait();
    });
  }

  Queue& queue;
  asio::signal_set signals;
  int number;
  Block handler;
  std::atomic<bool> resumed{false};
  std::atomic<bool> cancelled{false};
};

namespace {

// Asio installs its handler without SA_RESTART; add it, so that a signal never makes a blocking
// call on another thread (waitpid on a child, say) fail with EINTR.
void restartInterruptedCalls(int number) {
  struct sigaction action {};
  if (sigaction(number, nullptr, &action) != 0) return;
  action.sa_flags |= SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace

SignalSource::SignalSource(Queue& queue, int signalNumber, Block handler)
    : state_(std::make_shared<State>(queue, signalNumber, std::move(handler))) {}

SignalSource::~SignalSource() {
  cancel();
}

void SignalSource::resume() {
  if (state_->resumed.exchange(true)) return;
  // Registered before resume() returns, so a signal sent right afterwards is not lost; Asio
  // keeps it until the wait below is in place.
  state_->signals.add(state_->number);
  restartInterruptedCalls(state_->number);
  state_->queue.async([state = state_] {
    if (!state->cancelled) state->wait();
  });
}

void SignalSource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  state_->queue.async([state = state_] { state->signals.cancel(); });
}

}  // namespace dispatch
