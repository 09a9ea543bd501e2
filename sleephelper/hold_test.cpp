// The hold's verbs and its reconcile step, over in-memory power functions and a marker file in a
// temporary directory, with the clock moved by hand.
#include "sleephelper/hold.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/log/log.h"
#include "sleephelper/hold_test_fixture.h"

namespace sleephelper {
namespace {

using namespace std::chrono_literals;

class HoldTest : public HoldFixture {};

TEST_F(HoldTest, FirstHoldWritesTheMarkerAndDisablesSleep) {
  auto a = newSession();
  EXPECT_TRUE(setSleepDisabled(a, true));
  EXPECT_EQ(markerContent(), "1\n");
  EXPECT_EQ(gFakePower.sleepDisabled(), true);
  EXPECT_TRUE(on());
  EXPECT_EQ(holders().count(a), 1u);
}

TEST_F(HoldTest, SecondHoldTouchesNothing) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  std::filesystem::remove(markerPath());
  gFakePower.setCalls.clear();
  EXPECT_TRUE(setSleepDisabled(b, true));
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(holders().size(), 2u);
}

TEST_F(HoldTest, OnlyTheLastReleaseRestores) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  setSleepDisabled(b, true);
  EXPECT_FALSE(setSleepDisabled(a, false));  // b still holds: sleep stays disabled
  EXPECT_EQ(gFakePower.sleepDisabled(), true);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(setSleepDisabled(b, false));
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(on());
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(holders().empty());
}

TEST_F(HoldTest, ReleaseByANonHolderWithNothingToUndoTouchesNothing) {
  EXPECT_TRUE(setSleepDisabled(newSession(), false));
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(gFakePower.copyCalls, 0);
}

TEST_F(HoldTest, ReleaseByANonHolderClearsALeftoverMarker) {
  std::ofstream(markerPath()) << "1\n";
  gFakePower.storeSleepDisabled(true);
  EXPECT_TRUE(setSleepDisabled(newSession(), false));
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
}

TEST_F(HoldTest, FailedEnableLogsKeepsTheHoldAndTheMarker) {
  gFakePower.setTakesEffect = false;  // and the pmset seam points at nothing
  vtlog::Capture log;
  auto a = newSession();
  EXPECT_FALSE(setSleepDisabled(a, true));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SleepHelper: enabling SleepDisabled failed"});
  EXPECT_FALSE(on());
  EXPECT_EQ(holders().count(a), 1u);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

TEST_F(HoldTest, EveryRequestRefreshesTheKeepAlive) {
  auto holder = newSession(), other = newSession();
  for (const bool disabled : {true, false, false, true}) {
    advance(7s);
    setSleepDisabled(disabled ? holder : other, disabled);
    EXPECT_EQ(onQueue([&] { return hold_.lastKeepAlive(); }), now_);
  }
}

TEST_F(HoldTest, OnlyAHoldersPingIsAKeepAlive) {
  auto holder = newSession(), other = newSession();
  setSleepDisabled(holder, true);
  const Time held = now_;
  advance(30s);
  EXPECT_TRUE(ping(other));
  EXPECT_EQ(onQueue([&] { return hold_.lastKeepAlive(); }), held);
  EXPECT_TRUE(ping(holder));
  EXPECT_EQ(onQueue([&] { return hold_.lastKeepAlive(); }), now_);
  // A ping answers whether the setting is on, whoever sends it.
  setSleepDisabled(holder, false);
  EXPECT_FALSE(ping(other));
}

TEST_F(HoldTest, EndOfTheLastHolderRestoresOnce) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  setSleepDisabled(b, true);
  end(a);
  EXPECT_EQ(gFakePower.sleepDisabled(), true);  // b still holds
  end(b);
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(sessions().empty() && holders().empty());

  // A late second notification finds nothing to do, even with a marker back in place.
  std::ofstream(markerPath()) << "1\n";
  gFakePower.copyCalls = 0;
  gFakePower.setCalls.clear();
  end(b);
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(gFakePower.copyCalls, 0);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

// The reconcile step's invariants over sequences of events, with the power functions working or
// not at each one: after every event each holder is a live session, and the setting is on exactly
// when someone holds unless a failed change awaits its repair; the setting, the marker and the
// holders are what each row says.
enum class Event { kOpen, kHold, kRelease, kPing, kEnd, kExpire, kEndAll, kRepair };

struct Step {
  Event event;
  int session;      // which of three sessions the event is about
  bool powerWorks;  // whether the setting can be changed during the event
  bool on;          // then: the daemon's account of the setting,
  bool setting;     // the setting as stored,
  bool marker;      // whether the marker exists,
  std::size_t holders;
};

struct Case {
  const char* name;
  bool leftover;  // an earlier run left the setting on and its marker
  std::vector<Step> steps;
};

constexpr bool kWorks = true;
constexpr bool kFails = false;

class ReconcileTest : public HoldFixture {
 protected:
  void run(Hold& hold, const SessionRef& session, const Step& step) {
    gFakePower.setTakesEffect = step.powerWorks;
    advance(1s);
    onQueue([&] {
      switch (step.event) {
        case Event::kOpen:
          hold.openSession(session);
          break;
        case Event::kHold:
          std::ignore = hold.hold(session, now_);
          break;
        case Event::kRelease:
          std::ignore = hold.release(session, now_);
          break;
        case Event::kPing:
          std::ignore = hold.keepAlive(session, now_);
          break;
        case Event::kEnd:
          hold.end(session);
          break;
        case Event::kExpire:
          hold.expire(now_ + kKeepAliveLimit + 1s);
          break;
        case Event::kEndAll:
          hold.endAll();
          break;
        case Event::kRepair:
          hold.repair();
          break;
      }
    });
  }
};

TEST_F(ReconcileTest, TheSettingFollowsTheHoldersAfterEveryEvent) {
  using enum Event;
  const Case cases[] = {
      {"one holder",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, true, true, true, 1},
        {kPing, 0, kWorks, true, true, true, 1},
        {kRelease, 0, kWorks, false, false, false, 0}}},
      {"two holders: only the last end restores, a second end does nothing",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kOpen, 1, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, true, true, true, 1},
        {kHold, 1, kWorks, true, true, true, 2},
        {kEnd, 0, kWorks, true, true, true, 1},
        {kEnd, 1, kWorks, false, false, false, 0},
        {kEnd, 1, kWorks, false, false, false, 0}}},
      {"a failed enable keeps the hold and is tried again at the next event that reconciles",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kOpen, 1, kWorks, false, false, false, 0},
        {kHold, 0, kFails, false, false, true, 1},
        {kHold, 1, kFails, false, false, true, 2},
        {kPing, 0, kWorks, false, false, true, 2},
        {kRelease, 1, kWorks, true, true, true, 1},
        {kRelease, 0, kWorks, false, false, false, 0}}},
      {"a failed restore keeps the setting on until the next event that reconciles",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, true, true, true, 1},
        {kRelease, 0, kFails, true, true, true, 0},
        {kEnd, 0, kWorks, false, false, false, 0}}},
      {"expiry drops every hold at once and tries a failed restore again at the next expiry",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kOpen, 1, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, true, true, true, 1},
        {kHold, 1, kWorks, true, true, true, 2},
        {kExpire, 0, kFails, true, true, true, 0},
        {kExpire, 0, kWorks, false, false, false, 0},
        {kExpire, 0, kWorks, false, false, false, 0}}},
      {"an ended session holds nothing",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kEnd, 0, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, false, false, false, 0}}},
      {"stopping restores whoever holds",
       false,
       {{kOpen, 0, kWorks, false, false, false, 0},
        {kHold, 0, kWorks, true, true, true, 1},
        {kEndAll, 0, kWorks, false, false, false, 0}}},
      {"start-up repairs what an earlier run left, again after a failure",
       true,
       {{kRepair, 0, kFails, false, true, true, 0}, {kRepair, 0, kWorks, false, false, false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(markerPath());
    test_support::resetFakePower(dir_);
    gFakePower.storeSleepDisabled(c.leftover);
    if (c.leftover) std::ofstream(markerPath()) << "1\n";
    Hold hold(queue(), seams_);
    const SessionRef sessions[] = {std::make_shared<Session>(hold), std::make_shared<Session>(hold),
                                   std::make_shared<Session>(hold)};
    vtlog::Capture log;  // failures are logged; the rows say what they leave
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(testing::Message() << "step " << i);
      run(hold, sessions[step.session], step);
      EXPECT_EQ(onQueue([&] { return hold.brokenInvariant(); }), std::nullopt);
      EXPECT_EQ(onQueue([&] { return hold.on(); }), step.on);
      EXPECT_EQ(gFakePower.sleepDisabled(), step.setting);
      EXPECT_EQ(std::filesystem::exists(markerPath()), step.marker);
      EXPECT_EQ(onQueue([&] { return hold.holders().size(); }), step.holders);
    }
  }
}

}  // namespace
}  // namespace sleephelper
