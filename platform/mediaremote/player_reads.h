// Helpers shared by the player registry's signal handling and its reads.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace mediaremote {

// The current time as the information's timestamps carry it.
foundation::Date now();

// The DesktopEntry as the player's parent application; empty for one longer than a desktop file
// name can be (255 bytes), which names no application.
std::string desktopEntryOf(const std::string& entry);

}  // namespace mediaremote
