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
  EXPECT_TRUE(setSleepDisabled(a, true));
  EXPECT_EQ(markerContent(), "1\n");
  EXPECT_EQ(gFakePower.sleepDisabled(), true);
  EXPECT_TRUE(gDisabled);
  EXPECT_EQ(gHolders.count(a), 1u);
}

TEST_F(SessionTest, SecondHoldTouchesNothing) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  std::filesystem::remove(markerPath());
  gFakePower.setCalls.clear();
  EXPECT_TRUE(setSleepDisabled(b, true));
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(gHolders.size(), 2u);
}

TEST_F(SessionTest, OnlyTheLastReleaseRestores) {
  auto a = newSession(), b = newSession();
  setSleepDisabled(a, true);
  setSleepDisabled(b, true);
  EXPECT_FALSE(setSleepDisabled(a, false));  // b still holds: sleep stays disabled
  EXPECT_EQ(gFakePower.sleepDisabled(), true);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(setSleepDisabled(b, false));
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(gDisabled);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
  EXPECT_TRUE(gHolders.empty());
}

TEST_F(SessionTest, ReleaseByANonHolderWithNothingToUndoTouchesNothing) {
  EXPECT_TRUE(setSleepDisabled(newSession(), false));
  EXPECT_TRUE(gFakePower.setCalls.empty());
  EXPECT_EQ(gFakePower.copyCalls, 0);
}

TEST_F(SessionTest, ReleaseByANonHolderClearsALeftoverMarker) {
  std::ofstream(markerPath()) << "1\n";
  gFakePower.storeSleepDisabled(true);
  EXPECT_TRUE(setSleepDisabled(newSession(), false));
  EXPECT_EQ(gFakePower.sleepDisabled(), false);
  EXPECT_FALSE(std::filesystem::exists(markerPath()));
}

TEST_F(SessionTest, FailedEnableLogsKeepsTheHoldAndTheMarker) {
  gFakePower.setTakesEffect = false;  // and the pmset seam points at nothing
  vtlog::Capture log;
  auto a = newSession();
  EXPECT_FALSE(setSleepDisabled(a, true));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"SleepHelper: enabling SleepDisabled failed"});
  EXPECT_FALSE(gDisabled);
  EXPECT_EQ(gHolders.count(a), 1u);
  EXPECT_TRUE(std::filesystem::exists(markerPath()));
}

TEST_F(SessionTest, EveryRequestRefreshesTheKeepAlive) {
  auto holder = newSession(), other = newSession();
  for (const bool disabled : {true, false, false, true}) {
    advance(7s);
    setSleepDisabled(disabled ? holder : other, disabled);
    EXPECT_EQ(gLastPing, manualNow());
  }
}

TEST_F(SessionTest, OnlyAHoldersPingIsAKeepAlive) {
  auto holder = newSession(), other = newSession();
  setSleepDisabled(holder, true);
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
    gFakePower.storeSleepDisabled(c.setting);
    if (!c.readable) gFakePower.makeUnreadable();
    gDisabled = c.disabled;
    EXPECT_EQ(onQueue([&] { return statusStep(seams_); }), c.expected);
  }
}

TEST_F(SessionTest, MethodsReplyFromGQueueThroughTheInterface) {
  auto session = newSession();
  const auto interface = sleepHelperInterface();
  ASSERT_EQ(interface->size(), 4u);
  EXPECT_EQ((*interface)[0].name, "setSleepDisabled:reply:");
  EXPECT_EQ((*interface)[2].reply, "bs");
  EXPECT_EQ((*interface)[static_cast<std::size_t>(SleepHelperOp::kHolders)].name, "holders:");
  EXPECT_EQ((*interface)[static_cast<std::size_t>(SleepHelperOp::kHolders)].reply, "s");

  bool ranOnQueue = false;
  std::optional<bool> answer;
  gDisabled = true;
  session->ping([&](bool value) {
    ranOnQueue = gQueue->isCurrent();
    answer = value;
  });
  std::string text;
  session->status([&](bool, const std::string& t) { text = t; });
  std::string holders;
  session->holders([&](const std::string& t) { holders = t; });
  gQueue->sync([] {});
  EXPECT_TRUE(ranOnQueue);
  EXPECT_EQ(answer, true);
  EXPECT_EQ(text, "1");
  EXPECT_EQ(holders, "0\n");
}

}  // namespace
}  // namespace sleephelper
