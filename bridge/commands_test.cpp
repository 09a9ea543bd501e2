#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/entry.h"
#include "bridge/fake_mediaremote.h"

namespace bridge {
namespace {

using fakes::Duration;
using fakes::Harness;

PlayerCommand player(const char* bundle, std::int32_t code, double value = 0.0) {
  return {.bundle = std::string(bundle), .code = code, .value = value};
}

TEST(CommandLineTest, ParsesLikeTheFormattedInputConversion) {
  const std::pair<const char*, Command> cases[] = {
      {"player com.a 2\n", player("com.a", 2)},
      {"player com.a 24 93.5\n", player("com.a", 24, 93.5)},
      {"player com.a 17 15", player("com.a", 17, 15)},
      {"playercom.a 2\n", player("com.a", 2)},            // the blank matches no white space too
      {"player com.a 2.75\n", player("com.a", 2, 0.75)},  // the fraction becomes the value
      {"player com.a 4 later\n", player("com.a", 4)},     // unparsable value: 0.0
      {"player   com.a\t-3   1e3\n", player("com.a", -3, 1000)},
      {"player com.a\n", std::monostate{}},  // no code: one conversion only
      {"player com.a x\n", std::monostate{}},
      {" player com.a 2\n", std::monostate{}},
      {"player \xFF\xFE 2\n", PlayerCommand{.bundle = std::nullopt, .code = 2, .value = 0}},
      {"player com.a -2147483648\n", player("com.a", INT32_MIN)},
      {"player com.a 4294967297\n", std::monostate{}},  // beyond 32 bits: no command at all
      {"player com.a 2147483648\n", std::monostate{}},
      {"player com.a 99999999999999999999999\n", std::monostate{}},
      {"player com.a 24 1e999\n", std::monostate{}},  // a value no double holds
      {"player com.a 24 nan\n", std::monostate{}},
      {"emit\n", EmitRequest{}},
      {"emit", EmitRequest{}},
      {"emitter please\n", EmitRequest{}},
      {" emit\n", std::monostate{}},
      {"Emit\n", std::monostate{}},
      {"\n", std::monostate{}},
      {"", std::monostate{}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parseCommandLine(line), expected) << line;
}

// Reads `input` through a pipe, as the reader thread reads standard input.
std::vector<Command> readThroughPipe(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::vector<Command> handed;
  readCommands(fds[0], [&](Command command) { handed.push_back(std::move(command)); });
  close(fds[0]);
  return handed;
}

TEST(CommandLineTest, LinesLongerThanTheBufferAreDiscardedWhole) {
  // Every part of an overlong line would parse as a command if it were read as a line of its own;
  // none of them acts, whatever bytes it holds (a NUL counts as one) and however its bytes come
  // in. Lines of exactly 255 bytes with their line feed still count, and so does a last line
  // without one.
  using namespace std::string_literals;
  const std::string junk(255, 'x');
  const std::string fits = "player com.c 3 " + std::string(255 - 16, ' ') + "\n";
  ASSERT_EQ(fits.size(), 255u);
  const std::string input = "player com.a 2\n" + junk + "player com.b 1\n" + "emit" +
                            std::string(300, 'y') + "\n" + "\0"s + std::string(254, ' ') +
                            "player com.d 1\n" + fits + "\0player com.e 1\n"s +
                            std::string(600, 'z') + "\nemit";
  const std::vector<Command> expected = {player("com.a", 2), player("com.c", 3), EmitRequest{}};
  EXPECT_EQ(readThroughPipe(input), expected);

  // The same bytes a few at a time: the line boundaries alone decide.
  for (std::size_t piece : {1u, 7u, 255u, 256u}) {
    LineSplitter lines;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < input.size(); at += piece)
      lines.feed(std::string_view(input).substr(at, piece),
                 [&](const char* l) { seen.push_back(l); });
    lines.finish([&](const char* l) { seen.push_back(l); });
    const std::vector<std::string> whole = {"player com.a 2\n", fits, "", "emit"};
    EXPECT_EQ(seen, whole) << piece;
  }
}

// A bridge whose latest snapshot lists com.a.
struct Listed : Harness {
  Listed() {
    client = mr.add({.bundle = "com.a", .info = fakes::info({{fakes::kTitle, "T"}})});
    emit(bridge);
    clock.advance(Duration(60));
    mr.deliver();
  }
  std::shared_ptr<fakes::FakeClient> client;
};

TEST(SendToTest, CodesCarryTheirOptions) {
  const std::string position = "kMRMediaRemoteOptionPlaybackPosition";
  const std::string skip = "kMRMediaRemoteOptionSkipInterval";
  const std::tuple<std::int32_t, double, foundation::Value> cases[] = {
      {2, 0.0, foundation::Value()},           {24, 93.5, foundation::Map{{position, 93.5}}},
      {17, 15, foundation::Map{{skip, 15.0}}}, {18, 5, foundation::Map{{skip, 5.0}}},
      {4, 9.0, foundation::Value()},
  };
  for (const auto& [code, value, options] : cases) {
    Listed h;
    perform(h.bridge, player("com.a", code, value));
    ASSERT_EQ(h.mr.sent.size(), 1u);
    EXPECT_EQ(h.mr.sent[0].code, code);
    EXPECT_EQ(h.mr.sent[0].client, h.client);
    const foundation::Map* sent = h.mr.sent[0].options.map();
    if (!options.map()) {
      EXPECT_TRUE(h.mr.sent[0].options.isNil()) << code;
      continue;
    }
    ASSERT_TRUE(sent) << code;
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(*sent->begin()->second.real(), *options.map()->begin()->second.real());
    EXPECT_EQ(sent->begin()->first, options.map()->begin()->first);
  }
}

TEST(SendToTest, ConfirmedCommandIsFollowedByARefresh150And60MsLater) {
  Listed h;
  const int before = h.mr.calls["getClient"];
  perform(h.bridge, player("com.a", 2));
  h.clock.advance(Duration(500));
  EXPECT_EQ(h.mr.calls["getClient"], before);  // nothing until the player confirms
  h.mr.deliver();                              // confirmation
  h.clock.advance(Duration(209));
  EXPECT_EQ(h.mr.calls["getClient"], before);
  h.clock.advance(Duration(1));
  EXPECT_EQ(h.mr.calls["getClient"], before + 1);
  h.mr.deliver();
  EXPECT_EQ(h.lines.size(), 2u);
}

TEST(SendToTest, CommandsForUnlistedPlayersSendNothing) {
  Listed h;
  perform(h.bridge, player("com.other", 2));
  perform(h.bridge, PlayerCommand{.bundle = std::nullopt, .code = 2, .value = 0});

  Listed withoutSend;
  withoutSend.bridge.mr.sendToPlayer = nullptr;
  perform(withoutSend.bridge, player("com.a", 2));

  Listed vanished;  // listed once, then gone from the latest snapshot
  vanished.mr.clients.clear();
  emit(vanished.bridge);
  vanished.clock.advance(Duration(60));
  vanished.mr.deliver();
  perform(vanished.bridge, player("com.a", 2));

  for (Listed* l : {&h, &withoutSend, &vanished}) {
    EXPECT_TRUE(l->mr.sent.empty());
    EXPECT_TRUE(l->mr.answers.empty());
    EXPECT_EQ(l->clock.scheduled(), 0u);
  }
}

TEST(SendToTest, EmitLineRequestsARefresh) {
  Listed h;
  perform(h.bridge, EmitRequest{});
  EXPECT_TRUE(h.bridge.pending);
  h.clock.advance(Duration(60));
  h.mr.deliver();
  EXPECT_EQ(h.lines.size(), 2u);
}

TEST(CommandInboxTest, BoundedAtEveryStepAndNothingDropped) {
  // Far more commands than may be out at once, for a player that confirms only when told: at no
  // time are more than kMaxInFlight out or more than one refresh timer set, every command is
  // sent in order in the end, and the refresh follows the last confirmation.
  Listed h;
  CommandInbox inbox(kInboxCapacity);
  h.bridge.inbox = &inbox;
  const std::size_t total = kInboxCapacity;
  std::size_t drains = 0;
  for (std::size_t i = 0; i < total; ++i) {
    drains += inbox.put(player("com.a", 17, static_cast<double>(i)));
  }
  EXPECT_EQ(drains, 1u);  // the main queue is asked once, then keeps going on its own
  drainInbox(h.bridge);
  for (;;) {
    // Batches queued on the main queue run; then one confirmation comes in.
    h.clock.advance(Duration(0));
    EXPECT_LE(h.bridge.commandsInFlight, kMaxInFlight);
    EXPECT_LE(h.clock.scheduled(), 1u);  // the refresh after the confirmations
    if (h.mr.answers.empty()) break;
    auto confirm = std::move(h.mr.answers.front());
    h.mr.answers.pop_front();
    confirm();
  }
  ASSERT_EQ(h.mr.sent.size(), total);
  for (std::size_t i = 0; i < total; ++i)
    EXPECT_EQ(*h.mr.sent[i].options.map()->begin()->second.real(), static_cast<double>(i));
  const int before = h.mr.calls["getClient"];
  h.clock.advance(Duration(210));
  EXPECT_EQ(h.mr.calls["getClient"], before + 1);
}

}  // namespace
}  // namespace bridge
