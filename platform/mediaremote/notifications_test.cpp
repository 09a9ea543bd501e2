// Which notifications a change is posted as.
#include "platform/mediaremote/notifications.h"

#include <gtest/gtest.h>

namespace mediaremote {
namespace {

using Names = std::vector<std::string_view>;

// Each case pairs a set of change bits with the whole list expected for it. The vectors are
// compared whole, so a missing name, a repeated one or a different order fails.
TEST(Notifications, ChangesMapToNames) {
  struct Case {
    unsigned changes;
    Names names;
  };
  const Case cases[] = {
      {0, {}},
      {kInfoChanged, {kInfoDidChange}},
      {kStatusChanged, {kIsPlayingDidChange, kPlayerStateDidChange}},
      {kPlayersChanged, {kApplicationDidChange, kClientStateDidChange}},
      {kActiveChanged, {kApplicationDidChange}},
      {kClientChanged, {kClientStateDidChange}},
      // Each name at most once, in one fixed order.
      {kPlayersChanged | kActiveChanged | kClientChanged,
       {kApplicationDidChange, kClientStateDidChange}},
      {kStatusChanged | kActiveChanged | kInfoChanged,
       {kInfoDidChange, kIsPlayingDidChange, kApplicationDidChange, kPlayerStateDidChange}},
  };
  // The streamed number tells which case failed: 11 is kInfoChanged | kStatusChanged |
  // kActiveChanged, 1 + 2 + 8.
  for (const auto& c : cases) EXPECT_EQ(notificationNamesFor(c.changes), c.names) << c.changes;
}

}  // namespace
}  // namespace mediaremote
