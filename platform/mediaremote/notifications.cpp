// The change-to-notification table and the posting. No state of its own.
#include "platform/mediaremote/notifications.h"

#include <string>

#include "platform/foundation/notification_center.h"

namespace mediaremote {
namespace {

struct Row {
  std::string_view name;
  unsigned changes;  // any of these bits posts the name
};

constexpr Row kNotifications[] = {
    {kInfoDidChange, kInfoChanged},
    {kIsPlayingDidChange, kStatusChanged},
    {kApplicationDidChange, kPlayersChanged | kActiveChanged},
    {kClientStateDidChange, kPlayersChanged | kClientChanged},
    {kPlayerStateDidChange, kStatusChanged},
};

}  // namespace

std::vector<std::string_view> notificationNamesFor(unsigned changes) {
  std::vector<std::string_view> names;
  for (const Row& row : kNotifications)
    if (changes & row.changes) names.push_back(row.name);
  return names;
}

void postNotifications(dispatch::Queue& queue, unsigned changes) {
  for (std::string_view name : notificationNamesFor(changes))
    queue.async([name] { foundation::NotificationCenter::defaultCenter().post(name); });
}

}  // namespace mediaremote
