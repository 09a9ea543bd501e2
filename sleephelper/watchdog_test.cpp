// The watchdog over simulated time: a tick every 5 seconds with the clock moved by hand, over a
// hold whose setting changes go to in-memory power functions.
#include "sleephelper/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log.h"
#include "sleephelper/hold_test_fixture.h"
#include "sleephelper/session.h"

namespace sleephelper {
namespace {

using namespace std::chrono_literals;

class WatchdogTest : public HoldFixture {
 protected:
  void SetUp() override {
    HoldFixture::SetUp();
    start_ = now_;
  }

  // The tick at `sinceStart`, with the setting's changes working or failing.
  TickOutcome tickAt(std::chrono::seconds sinceStart, bool restoreSucceeds = true) {
    now_ = start_ + sinceStart;
    gFakePower.setTakesEffect = restoreSucceeds;
    const std::size_t calls = gFakePower.setCalls.size();
    const TickOutcome outcome = onQueue([&] { return watchdog_.tick(now_); });
    restores_ += static_cast<int>(gFakePower.setCalls.size() - calls);
    return outcome;
  }
  SessionRef hold() {
    auto session = newSession();
    setSleepDisabled(session, true);
    return session;
  }
  std::optional<Time> idleSince() {
    return onQueue([&] { return watchdog_.idleSince(); });
  }

  Watchdog watchdog_{hold_};
  Time start_;
  int restores_ = 0;  // calls of the setter the ticks made
};

TEST_F(WatchdogTest, PingsEvery170SecondsKeepTheHoldForAnHour) {
  auto session = hold();
  for (auto t = 5s; t <= 3600s; t += 5s) {
    if (t.count() % 170 == 0) {
      now_ = start_ + t;
      ping(session);
    }
    EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  }
  EXPECT_EQ(restores_, 0);
  EXPECT_EQ(holders().size(), 1u);
  EXPECT_TRUE(on());
}

TEST_F(WatchdogTest, AllHoldsDropTogetherAtTheFirstTickPast180Seconds) {
  hold();
  hold();
  vtlog::Capture log;
  for (auto t = 5s; t <= 180s; t += 5s) tickAt(t);
  EXPECT_EQ(restores_, 0) << "exactly 180 seconds is not yet past the limit";
  tickAt(185s);
  EXPECT_EQ(restores_, 1);
  EXPECT_TRUE(holders().empty());
  EXPECT_FALSE(on());
  EXPECT_EQ(sessions().size(), 2u) << "sessions stay connected";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SleepHelper: no keep-alive, restoring"});
}

TEST_F(WatchdogTest, AFailedRestoreIsRetriedEveryTick) {
  hold();
  vtlog::Capture log;
  tickAt(185s, false);
  tickAt(190s, false);
  EXPECT_EQ(restores_, 2);
  EXPECT_TRUE(on());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"SleepHelper: no keep-alive, restoring",
                                                   "SleepHelper: restore failed, marker kept",
                                                   "SleepHelper: no keep-alive, restoring",
                                                   "SleepHelper: restore failed, marker kept"}));
  EXPECT_EQ(tickAt(195s), TickOutcome::kKeepRunning);
  EXPECT_FALSE(on());
}

TEST_F(WatchdogTest, AnIdleDaemonExitsAtTheFirstTickMoreThan20SecondsAfterItWasFirstSeenIdle) {
  EXPECT_EQ(tickAt(5s), TickOutcome::kKeepRunning);
  for (auto t = 10s; t <= 25s; t += 5s) EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(30s), TickOutcome::kExit);
}

TEST_F(WatchdogTest, AConnectedSessionOrADisabledSettingKeepsItRunning) {
  auto session = newSession();
  for (auto t = 5s; t <= 300s; t += 5s) EXPECT_EQ(tickAt(t), TickOutcome::kKeepRunning);
  EXPECT_FALSE(idleSince());

  // Sleep disabled and nobody connected (the restore at the last session's end failed): the
  // daemon must not exit with the setting on.
  now_ = start_ + 300s;
  setSleepDisabled(session, true);
  gFakePower.setTakesEffect = false;
  end(session);
  ASSERT_TRUE(on());
  for (auto t = 305s; t <= 480s; t += 5s) EXPECT_EQ(tickAt(t, false), TickOutcome::kKeepRunning);

  // Once the setting is restored (here by the expiry of the keep-alive), the idle clock starts
  // from that tick.
  EXPECT_EQ(tickAt(485s), TickOutcome::kKeepRunning);
  EXPECT_FALSE(on());
  EXPECT_EQ(tickAt(505s), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(510s), TickOutcome::kExit);
}

TEST_F(WatchdogTest, ConnectionsThatComeAndGoBetweenTicksKeepItRunning) {
  // A client connecting for one ping every 0.3 s: at no tick is a session connected.
  const auto connectOnce = [&] {
    auto session = newSession();
    end(session);
  };
  auto t = 0ms;
  for (auto tick = 5s; tick <= 60s; tick += 5s) {
    for (; t < tick; t += 300ms) connectOnce();
    EXPECT_EQ(tickAt(tick), TickOutcome::kKeepRunning);
    ASSERT_TRUE(idleSince()) << tick.count();
    EXPECT_EQ(*idleSince() - start_, tick);
  }
  // The clients stop: idle from the last tick that saw one come and go, out more than 20 s later.
  for (auto tick = 65s; tick <= 80s; tick += 5s) EXPECT_EQ(tickAt(tick), TickOutcome::kKeepRunning);
  EXPECT_EQ(tickAt(85s), TickOutcome::kExit);
}

}  // namespace
}  // namespace sleephelper
