// A test fixture for the daemon's state: a real gQueue, a clock moved by hand, and the state
// reset before and after each test. Steps that must run on gQueue are called through onQueue().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "sleephelper/state.h"

namespace test_support {

class DaemonStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    manualNow() = sleephelper::Time{} + std::chrono::hours(1000);
    sleephelper::gNow = [] { return manualNow(); };
    if (!sleephelper::gQueue) sleephelper::gQueue = dispatch::createQueue("test.state");
    resetState();
  }
  void TearDown() override {
    // Whatever a test queued has run before the state goes.
    sleephelper::gQueue->sync([] {});
    resetState();
    sleephelper::gNow = [] { return std::chrono::steady_clock::now(); };
  }

  static sleephelper::Time& manualNow() {
    static sleephelper::Time now;
    return now;
  }
  static void advance(std::chrono::seconds by) { manualNow() += by; }

  // Runs `step` on gQueue and returns what it returns.
  template <typename Step>
  static auto onQueue(Step&& step) {
    using Result = decltype(step());
    if constexpr (std::is_void_v<Result>) {
      sleephelper::gQueue->sync(std::forward<Step>(step));
    } else {
      Result result{};
      sleephelper::gQueue->sync([&] { result = step(); });
      return result;
    }
  }

  static void resetState() {
    sleephelper::gSessions.clear();
    sleephelper::gHolders.clear();
    sleephelper::gDisabled = false;
    sleephelper::gLastPing = manualNow();
    sleephelper::gIdleSince.reset();
    sleephelper::gAcceptedSinceTick = false;
  }
};

}  // namespace test_support
