/*
 * Exercises the serial queues, the timer and signal sources, the main queue and the queue check
 * with real threads. Blocks capture the tests' local variables by reference, so a test waits for
 * its blocks, through sync() or a future, before it reads their results or returns. The same waits
 * order the memory accesses, which is why many of the shared variables are plain ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_check.h"
#include "platform/dispatch/sources.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;

// Waits for `flag` with a bound, so that a broken queue fails the test instead of hanging it.
bool waitFor(std::future<void>& flag) {
  return flag.wait_for(5s) == std::future_status::ready;
}

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
  auto queue = createQueue("test.order");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 1000; ++i) {
    queue->async([&, i] {
      // The count goes above one only if another block is inside at the same moment.
      if (++running > 1) overlapped = true;
      seen.push_back(i);
      --running;
    });
  }
  // An empty block queued behind the other thousand: when it has run, so have they, and their
  // results can be read here.
  queue->sync([] {});
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
}

// Four threads add 250 each. The counter is not atomic, so blocks that overlapped could lose
// increments and miss 1000.
TEST(SerialQueue, SyncFromOtherThreadsWaitsForTheBlockAndRunsItOnTheQueue) {
  auto queue = createQueue("test.sync");
  int counter = 0;  // touched only on the queue
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        queue->sync([&] {
          EXPECT_TRUE(queue->isCurrent());
          ++counter;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  queue->sync([&] { EXPECT_EQ(counter, 1000); });
  EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInPlace) {
  auto queue = createQueue("test.reentrant");
  bool inner = false;
  // The inner call finds itself on the queue and runs its block directly. Posting it and waiting
  // would never end, because the only thread that could run it would be the one waiting.
  queue->sync([&] { queue->sync([&] { inner = true; }); });
  EXPECT_TRUE(inner);
}

// The block waits until the caller has dropped its reference, so its own is surely the last. The
// destructor then runs on the queue's thread, which must detach itself because it cannot join
// itself.
TEST(SerialQueue, ABlockMayReleaseTheLastReferenceToItsQueue) {
  auto queue = createQueue("test.release");
  std::promise<void> callerLetGo;
  std::promise<void> released;
  queue->async([queue, letGo = callerLetGo.get_future().share(), &released]() mutable {
    letGo.wait();
    queue.reset();  // the last reference: destroys the queue on its own thread
    released.set_value();
  });
  queue.reset();
  callerLetGo.set_value();
  auto flag = released.get_future();
  EXPECT_TRUE(waitFor(flag));
}

TEST(SerialQueue, AfterRunsNoSoonerThanTheDelay) {
  auto queue = createQueue("test.after");
  std::promise<void> ran;
  const auto start = Clock::now();
  Clock::time_point at;
  queue->after(30ms, [&] {
    at = Clock::now();
    ran.set_value();
  });
  auto flag = ran.get_future();
  ASSERT_TRUE(waitFor(flag));
  // Only the lower bound is exact; a busy machine may run the block later.
  EXPECT_GE(at - start, 30ms);
}

TEST(TimerSource, RepeatsOnItsQueueUntilCancelled) {
  auto queue = createQueue("test.timer");
  std::atomic<int> ticks{0};
  std::promise<void> third;
  TimerSource timer(*queue, 10ms, 1ms, [&] {
    EXPECT_TRUE(queue->isCurrent());
    // Equality, not "at least": a fourth tick that set the promise again would throw.
    if (++ticks == 3) third.set_value();
  });
  EXPECT_EQ(ticks, 0);  // nothing before resume
  timer.resume();
  auto flag = third.get_future();
  ASSERT_TRUE(waitFor(flag));
  timer.cancel();
  // Lets a tick that was already queued or running finish, so that the count read next is final.
  // The 50 ms after it would have room for about five more ticks.
  queue->sync([] {});
  const int atCancel = ticks;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, atCancel);
}

TEST(SignalSource, ReceivesASignalWhoseDispositionIsIgnore) {
  auto queue = createQueue("test.signal");
  // The kernel normally discards an ignored signal, so the source has to receive it in spite of
  // this disposition.
  std::signal(SIGUSR1, SIG_IGN);
  std::promise<void> received;
  SignalSource source(*queue, SIGUSR1, [&] {
    EXPECT_TRUE(queue->isCurrent());
    received.set_value();
  });
  source.resume();
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  auto flag = received.get_future();
  EXPECT_TRUE(waitFor(flag));
}

TEST(MainQueue, RunsItsBlocksOnTheThreadThatRunsIt) {
  bool ran = false;
  // The posting thread has ended before the main queue is run, so the block can only run inside
  // runMainUntil() on this thread.
  std::thread([&] { mainQueue().async([&] { ran = mainQueue().isCurrent(); }); }).join();
  EXPECT_TRUE(runMainUntil([&] { return ran; }, 5s));
  // A condition that never holds must end at the limit and report false.
  EXPECT_FALSE(runMainUntil([] { return false; }, 20ms));
}

TEST(QueueCheck, PassesOnItsQueueAndEndsTheProcessAnywhereElse) {
  // The queues have threads of their own, and a plain fork would copy only the calling one. This
  // style starts the test program afresh for each death test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto owner = createQueue("test.owner");
  auto other = createQueue("test.other");
  bool passed = false;
  owner->sync([&] {
    assertOnQueue(*owner, "step");
    passed = true;
  });
  EXPECT_TRUE(passed);
  const char* message = "step must run on queue \"test.owner\"";
  EXPECT_DEATH(assertOnQueue(*owner, "step"), message);
  // Being on some queue is not enough: the check must fail on another queue too, and name the one
  // it wanted.
  EXPECT_DEATH(other->sync([&] { assertOnQueue(*owner, "step"); }), message);
}

}  // namespace
}  // namespace dispatch
