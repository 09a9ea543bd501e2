// From MPRIS player properties to the now-playing information map and playback state code.
// Pure functions on values; the keys are the information keys the now-playing service answers
// with (mediaremote.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/mediaremote/mediaremote.h"

namespace mediaremote {

// Builds the information map from the properties of org.mpris.MediaPlayer2.Player (a map as
// GetAll returns it), stamped with `readAt`, the time the properties were read. Strings and
// numbers are passed on as the player gave them (a numeric title stays a number, a NaN length
// stays NaN): deciding what is usable is the reader's business. Times in microseconds become
// seconds, and a negative position 0. The playback rate is Rate while the player plays and 0
// while it is paused or stopped. Anything else is left out.
foundation::Map infoFromPlayerProperties(const foundation::Value& properties,
                                         foundation::Date readAt);

// The part of a player's Metadata that the information is made of (title, artist, album, art
// URL, length, track id); everything else a player sends is dropped.
foundation::Value usedMetadata(const foundation::Value& metadata);

// The state code for a PlaybackStatus value; unknown for anything but the three MPRIS words.
std::uint32_t playbackStateCode(const foundation::Value& status);

}  // namespace mediaremote
