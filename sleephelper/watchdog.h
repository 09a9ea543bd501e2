// The watchdog: a tick every 5 seconds on gQueue that drops the holds of clients that stopped
// sending keep-alives, and ends the daemon once it has been idle for a while. Runs on gQueue.
#pragma once

#include <chrono>
#include <functional>

namespace sleephelper {

inline constexpr std::chrono::seconds kWatchdogInterval{5};
inline constexpr std::chrono::seconds kWatchdogLeeway{1};
inline constexpr std::chrono::seconds kKeepAliveLimit{180};
inline constexpr std::chrono::seconds kIdleLimit{20};

enum class TickOutcome { kKeepRunning, kExit };

// One tick's decisions over the daemon's state, with "now" from sleephelper::now(). `restore`
// runs the restore routine; the tick itself never ends the process.
TickOutcome watchdogStep(const std::function<void()>& restore);

// The timer's handler: watchdogStep with the real restore routine, then exit(0) when idle long
// enough.
void watchdogTick();

}  // namespace sleephelper
