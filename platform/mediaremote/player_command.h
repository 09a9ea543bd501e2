// From a now-playing command code and its options to the MPRIS method that carries it out. Pure
// functions on values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/mediaremote/mediaremote.h"

namespace mediaremote {

// One method of org.mpris.MediaPlayer2.Player with its arguments.
struct MprisCall {
  enum class Args { kNone, kOffset, kTrackAndPosition };
  std::string_view member;
  Args args = Args::kNone;
  std::int64_t micros = 0;  // Seek offset, or SetPosition position
};

// The call for `code`, or nothing when the code has no MPRIS counterpart or its option is
// missing, not a number, or out of range.
std::optional<MprisCall> mprisCallFor(std::int32_t code, const foundation::Value& options);

// The current track's id from a Metadata map (SetPosition names the track it seeks in).
std::optional<std::string> trackIdOf(const foundation::Value& metadata);

}  // namespace mediaremote
