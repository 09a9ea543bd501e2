// Test fixture shared by the tests of the hold, the protocol, admission and the watchdog: a Hold
// on a real queue, a clock moved by hand, a marker file in a temporary directory, and the fake
// power functions found through the lookup seam, their state in gFakePower. Members of the hold
// run on its queue, as in the daemon: call them through onQueue().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/queue.h"
#include "sleephelper/hold.h"
#include "sleephelper/power.h"
#include "sleephelper/session.h"
#include "tests/support/fake_power.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {

using test_support::gFakePower;

class HoldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::resetFakePower(dir_);
    gFakePower.storeSleepDisabled(false);
  }
  void TearDown() override {
    // Whatever a test queued has run before the hold goes.
    queue()->sync([] {});
  }

  // One queue for every test of the program, as the daemon has one.
  static const std::shared_ptr<dispatch::Queue>& queue() {
    static const auto queue = dispatch::createQueue("test.hold");
    return queue;
  }
  // Runs `step` on the hold's queue and returns what it returns.
  template <typename Step>
  static auto onQueue(Step&& step) {
    using Result = decltype(step());
    if constexpr (std::is_void_v<Result>) {
      queue()->sync(std::forward<Step>(step));
    } else {
      Result result{};
      queue()->sync([&] { result = step(); });
      return result;
    }
  }

  void advance(std::chrono::seconds by) { now_ += by; }

  // A session of a connection the hold has opened.
  SessionRef newSession(Client client = {}) {
    auto session = std::make_shared<Session>(hold_, std::move(client));
    onQueue([&] { hold_.openSession(session); });
    return session;
  }
  bool setSleepDisabled(const SessionRef& session, bool disabled) {
    return onQueue(
        [&] { return disabled ? hold_.hold(session, now_) : hold_.release(session, now_); });
  }
  bool ping(const SessionRef& session) {
    return onQueue([&] { return hold_.keepAlive(session, now_); });
  }
  void end(const SessionRef& session) {
    onQueue([&] { hold_.end(session); });
  }
  bool on() {
    return onQueue([&] { return hold_.on(); });
  }
  std::set<SessionRef> sessions() {
    return onQueue([&] { return hold_.sessions(); });
  }
  std::set<SessionRef> holders() {
    return onQueue([&] { return hold_.holders(); });
  }
  std::optional<std::string> brokenInvariant() {
    return onQueue([&] { return hold_.brokenInvariant(); });
  }

  std::filesystem::path markerPath() const { return dir_ / "marker"; }
  std::string markerContent() const {
    std::ostringstream out;
    out << std::ifstream(markerPath()).rdbuf();
    return out.str();
  }

  test_support::TempDir dir_{"hold_test"};
  // No pmset at that path: a fallback always fails.
  PowerSeams seams_{dir_.file("marker"), dir_.file("no-pmset"), &test_support::fakePowerLookup};
  Time now_ = Time{} + std::chrono::hours(1000);
  Hold hold_{queue(), seams_};
};

}  // namespace sleephelper
