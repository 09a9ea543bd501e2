// The test player's script language: the odd values tests rely on reach the model with the
// D-Bus type they are meant to have, and bad lines change nothing.
#include "player_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace testplayer {
namespace {

// Each line runs on a fresh model, so a key found afterwards can only come from that line. The
// title-number and length rows show the type following the text: 42 is x, while 4.5 and NaN are d.
TEST(PlayerModel, SetLinesGiveTheIntendedTypes) {
  struct Case {
    const char* line;
    const char* key;
    char type;
  };
  const Case cases[] = {
      {"set title Song with blanks", "xesam:title", 's'},
      {"set title ", "xesam:title", 's'},
      {"set title-number 42", "xesam:title", 'x'},
      {"set title-number 4.5", "xesam:title", 'd'},
      {"set length NaN", "mpris:length", 'd'},
      {"set length 180000000", "mpris:length", 'x'},
      {"set artist A|B", "xesam:artist", 'a'},
      {"set trackid /track/1", "mpris:trackid", 'o'},
      {"meta xesam:genre as Rock|Pop", "xesam:genre", 'a'},
      {"meta custom:flag b true", "custom:flag", 'b'},
  };
  for (const auto& c : cases) {
    Model m;
    auto out = applyLine(m, c.line);
    EXPECT_EQ(out.error, "") << c.line;
    EXPECT_EQ(out.effects, kMetadata) << c.line;
    // This has to stop the test on failure: operator[] below would insert a missing key with the
    // default type 's', and the string rows would then pass wrongly.
    ASSERT_EQ(m.metadata.count(c.key), 1u) << c.line;
    EXPECT_EQ(m.metadata[c.key].type, c.type) << c.line;
  }
}

// The lines share one model, so this also shows that later lines leave earlier values in place.
TEST(PlayerModel, ValuesAreKept) {
  Model m;
  applyLine(m, "set title Song with blanks");
  applyLine(m, "set length nan");
  applyLine(m, "set artist A|B");
  EXPECT_EQ(m.metadata["xesam:title"].text, "Song with blanks");
  // NaN is unequal to itself, so EXPECT_EQ could not check this value.
  EXPECT_TRUE(std::isnan(m.metadata["mpris:length"].real));
  EXPECT_EQ(m.metadata["xesam:artist"].strings, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(applyLine(m, "status Playing").effects, kStatus);
  EXPECT_EQ(m.status, "Playing");
  // `set position` changes the model but reports no effect, in contrast to `seeked` below.
  EXPECT_EQ(applyLine(m, "set position 5000000").effects, kNone);
  EXPECT_EQ(m.positionUs, 5000000);
  EXPECT_EQ(applyLine(m, "seeked 7000000").effects, kSeeked);
  EXPECT_EQ(m.positionUs, 7000000);
  EXPECT_EQ(applyLine(m, "unset title").effects, kMetadata);
  EXPECT_EQ(m.metadata.count("xesam:title"), 0u);
}

// Covers a refused value, an unknown verb, an unknown property, an unsupported type letter and an
// argument outside the accepted set.
TEST(PlayerModel, BadLinesReportAndChangeNothing) {
  const char* bad[] = {"status Dancing", "set length twelve", "set trackid not-a-path",
                       "frobnicate",     "set nothing 1",     "meta k q 1",
                       "seeked x",       "sleep-replies x",   "invalidate Metadata"};
  for (const char* line : bad) {
    Model m;
    // "Paused" differs from the default "Stopped", so a model reset by a bad line would be noticed
    // as well.
    m.status = "Paused";
    auto out = applyLine(m, line);
    EXPECT_NE(out.error, "") << line;
    EXPECT_EQ(out.effects, kNone) << line;
    EXPECT_EQ(m.status, "Paused") << line;
    EXPECT_TRUE(m.metadata.empty()) << line;
  }
}

// `hang` and `sleep-replies` only set model fields and so report no effect; `invalidate` is the
// reverse, an effect bit with no field behind it.
TEST(PlayerModel, MisbehaviourLines) {
  Model m;
  EXPECT_EQ(applyLine(m, "hang").effects, kNone);
  EXPECT_TRUE(m.mute);
  EXPECT_EQ(applyLine(m, "sleep-replies 250").effects, kNone);
  EXPECT_EQ(m.replyDelayMs, 250);
  EXPECT_EQ(applyLine(m, "invalidate PlaybackStatus").effects, kInvalidateStatus);
}

// The entry lives outside the metadata map, so both lines must report kDesktopEntry, not
// kMetadata.
TEST(PlayerModel, DesktopEntryCanComeAndGo) {
  Model m;
  EXPECT_EQ(applyLine(m, "set desktop-entry firefox").effects, kDesktopEntry);
  EXPECT_TRUE(m.hasDesktopEntry);
  EXPECT_EQ(m.desktopEntry, "firefox");
  applyLine(m, "unset desktop-entry");
  EXPECT_FALSE(m.hasDesktopEntry);
}

}  // namespace
}  // namespace testplayer
