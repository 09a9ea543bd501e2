// Reading D-Bus message contents into foundation values, so that the mapping code works on plain
// values: strings, object paths and signatures become strings, integers int64 (unsigned 64-bit
// ones double, which holds any of them), doubles double, booleans bool, arrays arrays, a{..}
// dictionaries maps (keys as text), structs arrays, and variants what they hold. Runs on whatever
// queue holds the message (the main queue).
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace mediaremote {

// Bounds on what one value may bring in, whatever a peer sends: strings are cut to this many
// bytes (at a character boundary), and containers keep this many elements (the rest are skipped).
// Both are far above anything a media player's properties need. An art URL ("mpris:artUrl") is
// cut at kMaxArtUrlBytes instead (artwork.h): it may hold a whole cover.
inline constexpr std::size_t kMaxBusStringBytes = std::size_t{16} * 1024;
inline constexpr std::size_t kMaxElements = 256;

// The bound for a string reached through the dictionary keys `keys` (outermost first): an art URL
// may hold a whole cover; every other string is bounded by kMaxBusStringBytes. Both readers use it.
std::size_t textBound(const std::vector<std::string>& keys);

// Whether a value read since the last call was cut to its bound (a string of more than
// kMaxBusStringBytes, a container of more than kMaxElements): a message that large went through the
// process. Clears the mark.
bool takeOversizedMark();
// Sets that mark, for the other readers of outside values.
void noteOversized();

// A dictionary key as the readers name it: text as it is, numbers and booleans written out.
std::string dictionaryKeyText(const foundation::Value& key);

// Reads the next complete value at the message's read position; nothing when not even its start
// can be read. A value that sd-bus refuses ends the reading: containers then hold what was read
// before it, and the message can be read no further.
std::optional<foundation::Value> readValue(sd_bus_message* message);

// The same read where a missing value is as good as a null one: the null value when there is no
// message (a call that failed or timed out has no reply) or not even its start can be read.
foundation::Value readValueOrNull(sd_bus_message* message);

// The same read, telling whether a refused value cut it short and where: `refusedAt` holds the
// dictionary keys on the way to the refused value, outermost first (for a property map whose
// Metadata holds a refused title: "Metadata", "xesam:title").
struct CheckedRead {
  std::optional<foundation::Value> value;
  bool cut = false;
  std::vector<std::string> refusedAt;
};
CheckedRead readValueChecked(sd_bus_message* message);

}  // namespace mediaremote
