// The command line of sleepctl: a list of steps run in order on one connection. Pure parsing;
// no I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sleepctl {

enum class Action { kHold, kRelease, kPing, kStatus, kWait };

struct Step {
  Action action = Action::kPing;
  std::chrono::milliseconds wait{0};  // kWait only
};

// The longest wait= accepted: a day.
inline constexpr double kMaxWaitSeconds = 86400;

// Nothing when any argument is not one of hold, release, ping, status, wait=SECONDS (SECONDS a
// decimal number from 0 to a day), or when there is none.
std::optional<std::vector<Step>> parseSteps(const std::vector<std::string>& args);

// `run [--] COMMAND [ARGS...]`: the command to run while sleep is held off, or nothing when the
// arguments are not a run (or name no command).
std::optional<std::vector<std::string>> parseRun(const std::vector<std::string>& args);

// The word printed before a reply: "hold", "release", "ping", "status".
const char* nameOf(Action action);

}  // namespace sleepctl
