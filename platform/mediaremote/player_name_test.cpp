/*
 * Checks on fixed names that a bus name loses its prefix and a final instance suffix but nothing
 * else, and that a player's name needs the exact prefix with text after it.
 */
#include "platform/mediaremote/player_name.h"

#include <gtest/gtest.h>

namespace mediaremote {
namespace {

TEST(PlayerName, BundleDropsOnlyTheInstanceSuffix) {
  struct Case {
    std::string_view busName, bundle;
  } cases[] = {
      {"org.mpris.MediaPlayer2.mpv", "mpv"},
      {"org.mpris.MediaPlayer2.chromium.instance25429", "chromium"},
      {"org.mpris.MediaPlayer2.firefox.instance_1_23", "firefox"},
      {"org.mpris.MediaPlayer2.vlc.instance7389", "vlc"},
      {"org.mpris.MediaPlayer2.org.example.App.instance3", "org.example.App"},
      // Not an instance suffix: kept as it is.
      {"org.mpris.MediaPlayer2.app.instance", "app.instance"},
      {"org.mpris.MediaPlayer2.app.instance_", "app.instance_"},
      {"org.mpris.MediaPlayer2.app.instanceX1", "app.instanceX1"},
      {"org.mpris.MediaPlayer2.app.instance1.x", "app.instance1.x"},
      {"org.mpris.MediaPlayer2.instance12", "instance12"},  // nothing would be left
  };
  // The bus name is printed on a mismatch, as the rows share one expectation.
  for (const Case& c : cases) EXPECT_EQ(bundleOfPlayerName(c.busName), c.bundle) << c.busName;
  EXPECT_TRUE(isPlayerName("org.mpris.MediaPlayer2.x"));
  // The bare prefix names no player, so its length alone must not be enough.
  EXPECT_FALSE(isPlayerName("org.mpris.MediaPlayer2."));
  EXPECT_FALSE(isPlayerName("org.mpris.MediaPlayer3.x"));
}

}  // namespace
}  // namespace mediaremote
