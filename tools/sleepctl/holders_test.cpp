// Formatting the daemon's holders reply.
#include "tools/sleepctl/holders.h"

#include <gtest/gtest.h>

namespace sleepctl {
namespace {

std::vector<std::string> format(const std::string& reply) {
  return holderLines(
      reply, [](long long uid) { return uid == 0 ? std::string("root") : std::to_string(uid); },
      [](long long since) { return "t" + std::to_string(since); });
}

TEST(Holders, OneLinePerHolderProgramLastAndLeftOutOnesCounted) {
  EXPECT_EQ(format("0\n"), std::vector<std::string>{"holders 0"});
  // The blank in "My App" must survive, which works only because the program is the last field.
  EXPECT_EQ(format("2\n10 0 100 /usr/bin/sleepctl\n11 1000 101 /opt/My App/app\n"),
            (std::vector<std::string>{"holders 2", "holder 10 root t100 /usr/bin/sleepctl",
                                      "holder 11 1000 t101 /opt/My App/app"}));
  EXPECT_EQ(format("40\n10 0 100 /a\n"),
            (std::vector<std::string>{"holders 40 (1 listed)", "holder 10 root t100 /a"}));
}

TEST(Holders, WhatIsNotInTheFormatIsLeftOut) {
  // No readable count gives no lines at all, not even a heading.
  EXPECT_TRUE(format("").empty());
  EXPECT_TRUE(format("x\n").empty());
  // "bad line" fails at its first number and "10 0 100" lacks a program, so one of the two
  // announced holders is listed.
  EXPECT_EQ(format("2\nbad line\n10 0 100\n12 0 102 /b\n"),
            (std::vector<std::string>{"holders 2 (1 listed)", "holder 12 root t102 /b"}));
}

}  // namespace
}  // namespace sleepctl
