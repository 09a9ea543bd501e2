#include "bridge/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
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

TEST(CommandLineTest, LinesLongerThanTheBufferAreDiscardedWhole) {
  // Every part of an overlong line would parse as a command if it were read as a line of its own;
  // none of them acts. Lines of exactly 255 bytes with their line feed still count.
  std::string junk(255, 'x');
  std::string fits = "player com.c 3 " + std::string(255 - 16, ' ') + "\n";
  ASSERT_EQ(fits.size(), 255u);
  std::string input = "player com.a 2\n" + junk + "player com.b 1\n" + "emit" +
                      std::string(300, 'y') + "\n" + fits + std::string(600, 'z') + "\nemit";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  ASSERT_TRUE(in);
  std::vector<Command> handed;
  readCommands(in, [&](Command command) { handed.push_back(std::move(command)); });
  std::fclose(in);
  const std::vector<Command> expected = {player("com.a", 2), player("com.c", 3), EmitRequest{}};
  EXPECT_EQ(handed, expected);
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

}  // namespace
}  // namespace bridge
