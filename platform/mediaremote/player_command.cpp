// The command table. No state; runs on whatever queue calls it.
#include "platform/mediaremote/player_command.h"

#include <cmath>

namespace mediaremote {
namespace {

// Both skip directions read the same interval option and differ only in sign.
enum class Option { kNone, kSkipForward, kSkipBackward, kPosition };

struct Row {
  std::int32_t code;
  std::string_view member;
  Option option;
};

// Codes are compared row by row, so the table may have gaps; a code without a row, such as 6 or
// 25, gets no call.
constexpr Row kCommands[] = {
    {0, "Play", Option::kNone},
    {1, "Pause", Option::kNone},
    {2, "PlayPause", Option::kNone},
    {3, "Stop", Option::kNone},
    {4, "Next", Option::kNone},
    {5, "Previous", Option::kNone},
    {17, "Seek", Option::kSkipForward},
    {18, "Seek", Option::kSkipBackward},
    {24, "SetPosition", Option::kPosition},
};

// Seconds to whole microseconds; nothing for values no player position could hold.
std::optional<std::int64_t> secondsToMicros(const foundation::Value& seconds) {
  auto s = seconds.number();
  // The bound keeps the product inside int64: 9.0e12 s is 9.0e18 µs, just under the limit of about
  // 9.22e18, beyond which llround has no defined result.
  if (!s || !std::isfinite(*s) || std::fabs(*s) > 9.0e12) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*s * 1e6));
}

}  // namespace

std::optional<MprisCall> mprisCallFor(std::int32_t code, const foundation::Value& options) {
  for (const Row& row : kCommands) {
    if (row.code != code) continue;
    MprisCall call{row.member};
    if (row.option == Option::kNone) return call;
    auto key = row.option == Option::kPosition ? kOptionPlaybackPosition : kOptionSkipInterval;
    auto micros = secondsToMicros(options[key]);
    if (!micros) return std::nullopt;
    // An interval of 15.0 gives 15000000 for code 17 and -15000000 for code 18; Seek takes the
    // signed offset.
    call.micros = row.option == Option::kSkipBackward ? -*micros : *micros;
    call.args = row.option == Option::kPosition ? MprisCall::Args::kTrackAndPosition
                                                : MprisCall::Args::kOffset;
    return call;
  }
  return std::nullopt;
}

std::optional<std::string> trackIdOf(const foundation::Value& metadata) {
  // A missing id and one that is not a string both come back as null here, and an empty one is
  // refused with them.
  const std::string* id = metadata["mpris:trackid"].string();
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

}  // namespace mediaremote
