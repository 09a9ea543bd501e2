// Storage of the daemon's state; see state.h for who may touch it.
#include "sleephelper/state.h"

namespace sleephelper {

std::shared_ptr<dispatch::Queue> gQueue;
std::set<SessionRef> gSessions;
std::set<SessionRef> gHolders;
bool gDisabled = false;
Time gLastPing;
std::optional<Time> gIdleSince;
bool gAcceptedSinceTick = false;
std::optional<std::string> gRequirement;

NowFunction gNow = [] { return std::chrono::steady_clock::now(); };

}  // namespace sleephelper
