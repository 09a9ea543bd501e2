// A player that stops answering and the session bus going away under the now-playing library: the
// stopped player's information comes once, from what was last known; with the bus gone questions
// are answered empty at once; and a new bus is picked up on the next question.
#include <gtest/gtest.h>
#include <signal.h>

#include "child_process.h"
#include "library_calls.h"
#include "private_bus.h"

namespace {

using namespace testing_support;

std::unique_ptr<ChildProcess> startPlayer(const std::string& name) {
  auto player = ChildProcess::spawn({MPRIS_TEST_PLAYER, "--name", name, "--title", "T"});
  if (player && player->waitForLine("owned org.mpris.MediaPlayer2." + name) < 0) return nullptr;
  return player;
}

TEST(NowPlayingBusLoss, StoppedPlayerAnswersOnceFromWhatWasKnownAndLostBusAnswersEmpty) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start());
  auto player = startPlayer("frozen");
  ASSERT_TRUE(player);
  Object path;
  ASSERT_TRUE(eventually([&] { return (path = resolveBundle("frozen")) != nullptr; }));
  ASSERT_TRUE(info(path)->value->map());

  // A stopped player never answers: its information comes once, within the position wait, with
  // what was last known of it, and stays so while the bus goes away.
  player->signal(SIGSTOP);
  auto pending = std::make_shared<Answer<Value>>();
  MRMediaRemoteGetNowPlayingInfoForPlayer(path, nullptr, dispatch::mainQueue(),
                                          [pending](const Value& v) {
                                            pending->value = v;
                                            ++pending->calls;
                                          });
  EXPECT_TRUE(dispatch::runMainUntil([&] { return pending->calls > 0; }, kAnswerLimit));
  ASSERT_TRUE(pending->value && pending->value->map());
  EXPECT_EQ(*(*pending->value)["kMRMediaRemoteNowPlayingInfoTitle"].string(), "T");
  bus.kill();
  dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(pending->calls, 1);

  // No bus: every question is answered, empty.
  auto all =
      ask<Value>([](auto done) { MRMediaRemoteGetNowPlayingClients(dispatch::mainQueue(), done); });
  EXPECT_EQ(all->calls, 1);
  EXPECT_TRUE(all->value && all->value->isNil());
  EXPECT_EQ(state(path)->value, 0u);
  EXPECT_EQ(command(0, Value(), path)->calls, 1);
  player->signal(SIGCONT);
  player.reset();

  // A new bus is used from the next question on.
  PrivateBus second;
  ASSERT_TRUE(second.start());
  auto again = startPlayer("revived");
  ASSERT_TRUE(again);
  EXPECT_TRUE(eventually([] { return clientFor("revived") != nullptr; }));
  again.reset();
  second.kill();
}

}  // namespace
