// Dispatch sources: a repeating timer and a signal source, each delivering its handler on a
// serial queue. A source does nothing until resume() and stops for good at cancel() or when it
// is destroyed.
#pragma once

#include <memory>

#include "platform/dispatch/queue.h"

namespace dispatch {

// Fires `handler` on `queue` every `interval`, the first time one interval after resume().
// `leeway` is how late a tick may come; it is accepted and ignored: a tick comes as soon after its
// time as the queue is free.
class TimerSource {
 public:
  TimerSource(Queue& queue, Clock::duration interval, Clock::duration leeway, Block handler);
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  void resume();
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `handler` on `queue` each time the process receives `signalNumber`. The source receives
// the signal even when its disposition was set to SIG_IGN beforehand, and an interrupted system
// call on another thread is restarted rather than failed.
class SignalSource {
 public:
  SignalSource(Queue& queue, int signalNumber, Block handler);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  void resume();
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dispatch
