// Helpers shared by the player registry's signal handling and its reads.
#pragma once

#include <systemd/sd-bus.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

struct DBusMessage;  // libdbus's message

namespace mediaremote {

// The current time as the information's timestamps carry it.
foundation::Date now();

// The DesktopEntry as the player's parent application; empty for one longer than a desktop file
// name can be (255 bytes), which names no application.
std::string desktopEntryOf(const std::string& entry);

// The properties of `interface` that the registry keeps: DesktopEntry of the root interface;
// PlaybackStatus, Rate and Metadata of the player interface.
std::span<const char* const> keptProperties(std::string_view interface);

// A property map (a GetAll answer, or the changes of PropertiesChanged) as far as it could be
// read. A value sd-bus refuses cuts the map short: `cutAt` then names the property that held it.
// A refused title was there all the same and reads as U+FFFD, the replacement character.
struct PropertyMap {
  foundation::Value properties;  // a map, or nil when not even its start could be read
  std::string cutAt;
  bool cut = false;
};
PropertyMap readPropertyMap(sd_bus_message* message);
// The same map read whole through libdbus (see whole_value.h): only refused values are missing.
foundation::Value wholePropertyMap(DBusMessage* message);

}  // namespace mediaremote
