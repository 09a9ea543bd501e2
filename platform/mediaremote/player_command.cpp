// The command table. No state; runs on whatever queue calls it.
#include "platform/mediaremote/player_command.h"

#include <cmath>

namespace mediaremote {
namespace {

enum class Option { none, skipForward, skipBackward, position };

struct Row {
  std::int32_t code;
  std::string_view member;
  Option option;
};

constexpr Row kCommands[] = {
    {0, "Play", Option::none},
    {1, "Pause", Option::none},
    {2, "PlayPause", Option::none},
    {3, "Stop", Option::none},
    {4, "Next", Option::none},
    {5, "Previous", Option::none},
    {17, "Seek", Option::skipForward},
    {18, "Seek", Option::skipBackward},
    {24, "SetPosition", Option::position},
};

// Seconds to whole microseconds; nothing for values no player position could hold.
std::optional<std::int64_t> secondsToMicros(const foundation::Value& seconds) {
  auto s = seconds.number();
  if (!s || !std::isfinite(*s) || std::fabs(*s) > 9.0e12) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*s * 1e6));
}

}  // namespace

std::optional<MprisCall> mprisCallFor(std::int32_t code, const foundation::Value& options) {
  for (const Row& row : kCommands) {
    if (row.code != code) continue;
    MprisCall call{row.member};
    if (row.option == Option::none) return call;
    auto key = row.option == Option::position ? kOptionPlaybackPosition : kOptionSkipInterval;
    auto micros = secondsToMicros(options[key]);
    if (!micros) return std::nullopt;
    call.micros = row.option == Option::skipBackward ? -*micros : *micros;
    call.args = row.option == Option::position ? MprisCall::Args::trackAndPosition
                                               : MprisCall::Args::offset;
    return call;
  }
  return std::nullopt;
}

std::optional<std::string> trackIdOf(const foundation::Value& metadata) {
  const std::string* id = metadata["mpris:trackid"].string();
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

}  // namespace mediaremote
