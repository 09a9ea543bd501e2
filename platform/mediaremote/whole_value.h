// Reading a message's first argument through libdbus, past the values that sd-bus refuses. sd-bus
// will not read a string it does not take for text (it refuses the noncharacters, U+FDD0..U+FDEF
// and the last two code points of every plane such as U+FFFE and U+FFFF, which D-Bus itself
// allows) and cannot skip one, so the rest of its message is lost to it; libdbus checks each
// message whole when it arrives and then reads any value. Here a string sd-bus would refuse is left
// out of its container (and noted), so that a value comes out the same whichever library read it,
// and everything around it stays. Same bounds as readValue. Main queue only, like readValue.
#pragma once

#include <dbus/dbus.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace mediaremote {

// Whether sd-bus reads `text` as a string: well-formed UTF-8 without NUL or noncharacters.
bool isBusText(std::string_view text);

struct WholeRead {
  std::optional<foundation::Value> value;  // nothing when the message has no argument
  // For each string left out, the dictionary keys on the way to it, outermost first.
  std::vector<std::vector<std::string>> refusedAt;
};
WholeRead readWholeValue(DBusMessage* message);

}  // namespace mediaremote
