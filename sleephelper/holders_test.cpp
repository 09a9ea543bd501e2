// Who holds, as the daemon shows it: the holders reply of the protocol and the reason of the
// logind lock, from the sessions' clients.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sleephelper/hold_test_fixture.h"
#include "sleephelper/inhibitor.h"
#include "sleephelper/protocol.h"
#include "sleephelper/session.h"

namespace sleephelper {
namespace {

class HoldersTest : public HoldFixture {
 protected:
  SessionRef holder(pid_t pid, uid_t uid, std::string program) {
    auto session = newSession(Client{pid, uid, std::move(program)});
    setSleepDisabled(session, true);
    return session;
  }
  std::string reply() {
    return onQueue([&] { return holdersReply(hold_.holders()); });
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

TEST_F(HoldersTest, ListsHoldersOldestFirstWithTheirClients) {
  EXPECT_EQ(reply(), "0\n");
  auto first = holder(10, 0, "/usr/bin/sleepctl");
  auto second = holder(11, 1000, "/opt/My App/app");
  first->heldSince = std::chrono::system_clock::time_point(std::chrono::seconds(200));
  second->heldSince = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  EXPECT_EQ(reply(), "2\n11 1000 100 /opt/My App/app\n10 0 200 /usr/bin/sleepctl\n");

  // Holding again keeps the first hold's time; a release takes the holder off the list.
  setSleepDisabled(second, true);
  EXPECT_EQ(second->heldSince.time_since_epoch(), std::chrono::seconds(100));
  setSleepDisabled(second, false);
  EXPECT_EQ(lines(reply()), (std::vector<std::string>{"1", "10 0 200 /usr/bin/sleepctl"}));
}

TEST_F(HoldersTest, TheReplyStaysBoundedWhateverTheClients) {
  holder(-1, static_cast<uid_t>(-1), "");
  holder(12, 0, "/tmp/two\nlines\x7f");
  for (int i = 0; i < 40; ++i) holder(100 + i, 1000, "/x/" + std::string(1000, 'a'));
  const std::string text = reply();
  const auto all = lines(text);
  ASSERT_EQ(all.size(), 1 + kMaxListedHolders);
  EXPECT_EQ(all[0], "42");
  EXPECT_LT(text.size(), 4000u) << "fits one frame";
  // Three numbers of at most 21 bytes each, then the program.
  for (const std::string& line : all) EXPECT_LE(line.size(), 63 + kMaxProgramBytes) << line;
  EXPECT_NE(text.find("-1 -1 "), std::string::npos);
  EXPECT_NE(text.find(" /tmp/two?lines?\n"), std::string::npos);
}

TEST_F(HoldersTest, InhibitReasonNamesHowManyHoldAndWhichPrograms) {
  const auto session = [this](std::string program) {
    return std::make_shared<Session>(hold_, Client{1, 0, std::move(program)});
  };
  EXPECT_FALSE(inhibitReason({}));
  EXPECT_EQ(inhibitReason({session("/usr/bin/sleepctl")}), "1 client holds sleep off: sleepctl");
  EXPECT_EQ(inhibitReason({session("/usr/bin/sleepctl"), session("/opt/b/app"),
                           session("/usr/local/bin/sleepctl"), session("")}),
            "4 clients hold sleep off: app, sleepctl, unknown");
  // Names D-Bus would refuse, and more programs than are named.
  EXPECT_EQ(inhibitReason({session("/x/caf\xc3\xa9\n")}), "1 client holds sleep off: caf???");
  std::set<SessionRef> many;
  for (char c = 'a'; c < 'a' + 10; ++c) many.insert(session(std::string("/bin/") + c));
  EXPECT_EQ(inhibitReason(many), "10 clients hold sleep off: a, b, c, d, e, f, g, h and 2 more");
}

}  // namespace
}  // namespace sleephelper
