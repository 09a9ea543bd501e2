#include "sleephelper/watchdog.h"

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "sleephelper/admission.h"
#include "sleephelper/session.h"
#include "sleephelper/state.h"
#include "tests/support/daemon_state.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {
namespace {

using namespace std::chrono_literals;

// Drives the watchdog over simulated time: a tick every 5 seconds, with the clock moved by hand.
class WatchdogTest : public test_support::DaemonStateFixture {
 protected:
  void SetUp() override {
    DaemonStateFixture::SetUp();
    start_ = manualNow();
  }

  // A restore routine that succeeds, or fails and leaves gDisabled set.
  std::function<void()> restore(bool succeeds) {
    return [this, succeeds] {
      ++restores_;
      if (succeeds) gDisabled = false;
    };
  }
  TickOutcome tickAt(std::chrono::seconds sinceStart, bool restoreSucceeds = true) {
    manualNow() = start_ + sinceStart;
    return onQueue([&] { return watchdogStep(restore(restoreSucceeds)); });
  }
  SessionRef hold() {
    auto session = std::make_shared<Session>();
    gSessions.insert(session);
    gHolders.insert(session);
    gDisabled = true;
    return session;
  }

  Time start_;
  int restores_ = 0;
};

TEST_F(WatchdogTest, PingsEvery170SecondsKeepTheHoldForAnHour) {
  hold();
  for (auto t = 5s; t <= 3600s; t += 5s) {
    if (t.count() % 170 == 0) gLastPing = start_ + t;
    EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  }
  EXPECT_EQ(restores_, 0);
  EXPECT_EQ(gHolders.size(), 1u);
  EXPECT_TRUE(gDisabled);
}

TEST_F(WatchdogTest, AllHoldsDropTogetherAtTheFirstTickPast180Seconds) {
  vtlog::Capture log;
  hold();
  hold();
  for (auto t = 5s; t <= 180s; t += 5s) tickAt(t);
  EXPECT_EQ(restores_, 0) << "exactly 180 seconds is not yet past the limit";
  tickAt(185s);
  EXPECT_EQ(restores_, 1);
  EXPECT_TRUE(gHolders.empty());
  EXPECT_EQ(gSessions.size(), 2u) << "sessions stay connected";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SleepHelper: no keep-alive, restoring"});
}

TEST_F(WatchdogTest, AFailedRestoreIsRetriedEveryTick) {
  vtlog::Capture log;
  hold();
  tickAt(185s, false);
  tickAt(190s, false);
  EXPECT_EQ(restores_, 2);
  EXPECT_TRUE(gDisabled);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(tickAt(195s), TickOutcome::kKeepRunning);
  EXPECT_FALSE(gDisabled);
}

TEST_F(WatchdogTest, AnIdleDaemonExitsAtTheFirstTickMoreThan20SecondsAfterItWasFirstSeenIdle) {
  EXPECT_EQ(tickAt(5s), TickOutcome::kKeepRunning);
  for (auto t = 10s; t <= 25s; t += 5s) EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(30s), TickOutcome::kExit);
}

TEST_F(WatchdogTest, AConnectedSessionOrADisabledSettingKeepsItRunning) {
  auto session = std::make_shared<Session>();
  gSessions.insert(session);
  for (auto t = 5s; t <= 300s; t += 5s) EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  EXPECT_FALSE(gIdleSince);

  // Sleep disabled and nobody connected (the last session left without its end releasing):
  // the daemon must not exit with the setting on.
  gSessions.clear();
  gDisabled = true;
  gLastPing = start_ + 300s;
  for (auto t = 305s; t <= 400s; t += 5s) EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);

  // Once busy, the idle clock starts again from the next idle tick.
  gDisabled = false;
  tickAt(405s);
  EXPECT_EQ(tickAt(425s), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(430s), TickOutcome::kExit);
}

TEST_F(WatchdogTest, ConnectionsThatComeAndGoBetweenTicksKeepItRunning) {
  // A client connecting for one ping every 0.3 s: at no tick is a session connected.
  test_support::TempDir dir("watchdog_test");
  PowerSeams seams;
  seams.markerPath = dir.file("marker");
  const auto connectOnce = [&] {
    auto session = std::make_shared<Session>();
    beginSession(session);
    endConnection(session, seams);
  };
  auto t = 0ms;
  for (auto tick = 5s; tick <= 60s; tick += 5s) {
    for (; t < tick; t += 300ms) onQueue(connectOnce);
    EXPECT_EQ(tickAt(tick), TickOutcome::kKeepRunning);
    ASSERT_TRUE(gIdleSince) << tick.count();
    EXPECT_EQ(*gIdleSince - start_, tick);
  }
  // The clients stop: idle from the last tick that saw one come and go, out more than 20 s later.
  for (auto tick = 65s; tick <= 80s; tick += 5s) EXPECT_EQ(tickAt(tick), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(85s), TickOutcome::kExit);
}

}  // namespace
}  // namespace sleephelper
