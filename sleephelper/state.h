// The daemon's state. Once start-up has given them their first values, gSessions, gHolders,
// gDisabled, gLastPing, gIdleSince and gAcceptedSinceTick are read and written only by blocks
// running on gQueue.
// gRequirement is written once before the listener starts and only read afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/queue.h"

namespace sleephelper {

class Session;
using SessionRef = std::shared_ptr<Session>;

// Intervals are measured on the monotonic clock, so a change of the wall clock can neither
// expire a keep-alive early nor keep an idle daemon alive.
using Time = std::chrono::steady_clock::time_point;

extern std::shared_ptr<dispatch::Queue> gQueue;
extern std::set<SessionRef> gSessions;
extern std::set<SessionRef> gHolders;
extern bool gDisabled;
extern Time gLastPing;
extern std::optional<Time> gIdleSince;
// A connection was accepted since the last watchdog tick: even one that came and went between
// two ticks means the daemon is in use.
extern bool gAcceptedSinceTick;
extern std::optional<std::string> gRequirement;

// "Now" for every decision of the daemon. Tests replace the clock to move time by hand.
using NowFunction = Time (*)();
extern NowFunction gNow;
inline Time now() {
  return gNow();
}

}  // namespace sleephelper
