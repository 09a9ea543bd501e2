// The client protocol's decisions on gQueue, over in-memory power functions and a marker file
// in a temporary directory, with the clock moved by hand.
#include "sleephelper/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/iokit/power_settings.h"
#include "platform/log/log.h"
#include "sleephelper/session_test_fixture.h"

namespace sleephelper {
namespace {

using namespace std::chrono_literals;

class SessionTest : public ProtocolFixture {};

TEST_F(SessionTest, FirstHoldWritesTheMarkerAndDisablesSleep) {
  auto a = newSession();
  EXPECT_TRUE(setSleepDisabledStep(a, true, seams_));
  EXPECT_EQ(markerContent(), "1\n");
  EXPECT_EQ(power.setting, true);
  EXPECT_TRUE(gDisabled);
  EXPECT_EQ(gHolders.count(a), 1u);
}

TEST_F(SessionTest, SecondHoldTouchesNothing) {
  auto a = newSession(), b = newSession();
  setSleepDisabledStep(a, true, seams_);
  std::filesystem::remove(markerPath());
  power.setCalls = 0;
  EXPECT_TRUE(setSleepDisabledStep(b, true, seams_));
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_EQ(power.setCalls, 0);
  EXPECT_EQ(gHolders.size(), 2u);
}

TEST_F(SessionTest, OnlyTheLastReleaseRestores) {
  auto a = newSession(), b = newSession();
  setSleepDisabledStep(a, true, seams_);
  setSleepDisabledStep(b, true, seams_);
  EXPECT_FALSE(setSleepDisabledStep(a, false, seams_));  // b still holds: sleep stays disabled
  EXPECT_EQ(power.setting, true);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(setSleepDisabledStep(b, false, seams_));
  EXPECT_EQ(power.setting, false);
  EXPECT_FALSE(gDisabled);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(gHolders.empty());
}

TEST_F(SessionTest, ReleaseByANonHolderWithNothingToUndoTouchesNothing) {
  EXPECT_TRUE(setSleepDisabledStep(newSession(), false, seams_));
  EXPECT_EQ(power.setCalls, 0);
  EXPECT_EQ(power.copyCalls, 0);
}

TEST_F(SessionTest, ReleaseByANonHolderClearsALeftoverMarker) {
  std::ofstream(markerPath()) << "1\n";
  power.setting = true;
  EXPECT_TRUE(setSleepDisabledStep(newSession(), false, seams_));
  EXPECT_EQ(power.setting, false);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
}

TEST_F(SessionTest, FailedEnableLogsKeepsTheHoldAndTheMarker) {
  power.setTakesEffect = false;  // and the pmset seam points at nothing
  vtlog::Capture log;
  auto a = newSession();
  EXPECT_FALSE(setSleepDisabledStep(a, true, seams_));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SleepHelper: enabling SleepDisabled failed"});
  EXPECT_FALSE(gDisabled);
  EXPECT_EQ(gHolders.count(a), 1u);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

TEST_F(SessionTest, EveryRequestRefreshesTheKeepAlive) {
  auto holder = newSession(), other = newSession();
  for (const bool disabled : {true, false, false, true}) {
    advance(7s);
    setSleepDisabledStep(disabled ? holder : other, disabled, seams_);
    EXPECT_EQ(gLastPing, manualNow());
  }
}

TEST_F(SessionTest, OnlyAHoldersPingIsAKeepAlive) {
  auto holder = newSession(), other = newSession();
  setSleepDisabledStep(holder, true, seams_);
  const Time held = gLastPing;
  advance(30s);
  EXPECT_TRUE(onQueue([&] { return pingStep(other); }));
  EXPECT_EQ(gLastPing, held);
  EXPECT_TRUE(onQueue([&] { return pingStep(holder); }));
  EXPECT_EQ(gLastPing, manualNow());
  gDisabled = false;
  EXPECT_FALSE(onQueue([&] { return pingStep(other); }));
}

TEST_F(SessionTest, StatusReadsTheSettingAndFallsBackToTheDaemonsView) {
  const struct {
    std::optional<bool> setting;
    bool readable;
    bool disabled;
    bool expected;
  } cases[] = {
      {true, true, false, true},           {false, true, true, false},
      {std::nullopt, true, true, false},   {std::nullopt, false, true, true},
      {std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    power.setting = c.setting;
    power.readable = c.readable;
    gDisabled = c.disabled;
    EXPECT_EQ(onQueue([&] { return statusStep(seams_); }), c.expected);
  }
}

TEST_F(SessionTest, MethodsReplyFromGQueueThroughTheInterface) {
  auto session = newSession();
  const auto interface = sleepHelperInterface();
  ASSERT_EQ(interface->size(), 3u);
  EXPECT_EQ((*interface)[0].name, "setSleepDisabled:reply:");
  EXPECT_EQ((*interface)[2].reply, "bs");

  bool ranOnQueue = false;
  std::optional<bool> answer;
  gDisabled = true;
  session->ping([&](bool value) {
    ranOnQueue = gQueue->isCurrent();
    answer = value;
  });
  std::string text;
  session->status([&](bool, const std::string& t) { text = t; });
  gQueue->sync([] {});
  EXPECT_TRUE(ranOnQueue);
  EXPECT_EQ(answer, true);
  EXPECT_EQ(text, "1");
}

}  // namespace
}  // namespace sleephelper
