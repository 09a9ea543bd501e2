// sleepctl's argument parsing.
#include "tools/sleepctl/commands.h"

#include <gtest/gtest.h>

namespace sleepctl {
namespace {

// The list mixes plain words with waits, one fractional and one at the lower bound of zero, and
// checks that 1.5 seconds arrive as 1500 milliseconds.
TEST(Commands, ParsesEveryStepInOrder) {
  const auto steps = parseSteps({"hold", "wait=1.5", "ping", "status", "release", "wait=0"});
  // The size check below depends on this one: it must end the test before an empty optional is
  // dereferenced.
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 6u);
  EXPECT_EQ((*steps)[0].action, Action::kHold);
  EXPECT_EQ((*steps)[1].action, Action::kWait);
  EXPECT_EQ((*steps)[1].wait, std::chrono::milliseconds(1500));
  EXPECT_EQ((*steps)[4].action, Action::kRelease);
  EXPECT_EQ((*steps)[5].wait, std::chrono::milliseconds(0));
}

// "Hold" and "hold " show that words match exactly, by case and without trimming. "bogus" after a
// good "hold" shows that no partial list comes back. 86401 is one second above the limit.
TEST(Commands, RefusesBadUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"Hold"},
                                                                {"hold", "bogus"},
                                                                {"wait="},
                                                                {"wait=-1"},
                                                                {"wait=abc"},
                                                                {"wait=1e3"},
                                                                {"wait=86401"},
                                                                {"wait=1.2.3"},
                                                                {"wait=nan"},
                                                                {"hold "}}) {
    // The empty list has no last argument, so calling back() on it for the message must be
    // avoided.
    EXPECT_FALSE(parseSteps(args)) << (args.empty() ? "(none)" : args.back());
  }
}

TEST(Commands, RunTakesEverythingAfterItsSeparatorAsTheCommand) {
  using Args = std::vector<std::string>;
  // Only the first "--" is removed; the second reaches make as an argument.
  EXPECT_EQ(parseRun({"run", "--", "make", "-j2", "--", "x"}), (Args{"make", "-j2", "--", "x"}));
  EXPECT_EQ(parseRun({"run", "sleep", "1"}), (Args{"sleep", "1"}));
  // A command that is itself "--" needs the separator first.
  EXPECT_EQ(parseRun({"run", "--", "--"}), (Args{"--"}));
  // "run" must be the first word, and a separator with nothing behind it names no command.
  for (const Args& args : {Args{"run"}, Args{"run", "--"}, Args{"hold", "run", "x"}, Args{}}) {
    EXPECT_FALSE(parseRun(args));
  }
}

}  // namespace
}  // namespace sleepctl
