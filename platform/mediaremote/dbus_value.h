// Reading D-Bus message contents into foundation values, so that the mapping code works on plain
// values: strings and object paths become strings, integers int64, doubles double, booleans
// bool, arrays arrays, a{..} dictionaries maps (keys as text), structs arrays, and variants what
// they hold. Runs on whatever queue holds the message (the main queue).
#pragma once

#include <systemd/sd-bus.h>

#include <optional>

#include "platform/foundation/value.h"

namespace mediaremote {

// Reads the next complete value at the message's read position; nothing when the message is
// malformed.
std::optional<foundation::Value> readValue(sd_bus_message* message);

}  // namespace mediaremote
