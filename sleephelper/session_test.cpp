// The client protocol: its interface on the wire, and its methods, which reply from the hold's
// queue; the status reply over in-memory power functions.
#include "sleephelper/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sleephelper/hold_test_fixture.h"

namespace sleephelper {
namespace {

// Checks the hold's answer about the system setting directly, then calls a session's methods and
// collects their replies. Those replies arrive later on the hold's queue, so the second test must
// drain it before looking at the results.
class SessionTest : public HoldFixture {};

TEST_F(SessionTest, StatusReadsTheSettingAndFallsBackToTheDaemonsView) {
  // A readable setting wins over the daemon's view, and an absent one counts as false even while
  // the daemon holds. Only an unreadable setting falls back to that view, as the last two rows
  // show.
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
    // The daemon's view: on after a hold, off without one.
    Hold hold(queue(), seams_);
    gFakePower.storeSleepDisabled(false);
    if (c.disabled) {
      auto session = std::make_shared<Session>(hold);
      onQueue([&] {
        hold.openSession(session);
        EXPECT_TRUE(hold.hold(session, now_));
      });
    }
    // Stored after the hold, which changes the setting itself.
    gFakePower.storeSleepDisabled(c.setting);
    if (!c.readable) gFakePower.makeUnreadable();
    EXPECT_EQ(onQueue([&] { return hold.readSetting(); }), c.expected);
  }
}

TEST_F(SessionTest, MethodsReplyFromTheHoldsQueueThroughTheInterface) {
  auto session = newSession();
  const auto interface = sleepHelperInterface();
  ASSERT_EQ(interface->size(), 4u);
  EXPECT_EQ((*interface)[0].name, "setSleepDisabled:reply:");
  EXPECT_EQ((*interface)[2].reply, "bs");
  // Indexing by the enumerator ties operation number 3 to its position in the table.
  EXPECT_EQ((*interface)[static_cast<std::size_t>(SleepHelperOp::kHolders)].name, "holders:");
  EXPECT_EQ((*interface)[static_cast<std::size_t>(SleepHelperOp::kHolders)].reply, "s");

  bool ranOnQueue = false;
  std::optional<bool> answer;
  setSleepDisabled(session, true);
  session->ping([&](bool value) {
    ranOnQueue = queue()->isCurrent();
    answer = value;
  });
  std::string text;
  session->status([&](bool, const std::string& t) { text = t; });
  std::string holders;
  session->holders([&](const std::string& t) { holders = t; });
  bool released = false;
  session->setSleepDisabled(false, [&](bool value) { released = value; });
  // The queue runs blocks in order, so this empty one returns after the four replies, which write
  // to locals captured by reference.
  queue()->sync([] {});
  EXPECT_TRUE(ranOnQueue);
  EXPECT_EQ(answer, true);
  EXPECT_EQ(text, "1");
  // The release was queued after this request, so one holder is still counted.
  EXPECT_EQ(holders.substr(0, 2), "1\n");
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace sleephelper
