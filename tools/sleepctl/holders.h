// sleepctl's lines for the daemon's holders reply (its format is in sleephelper/protocol.h).
// Pure formatting; the user name and the time zone come in as functions.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sleepctl {

using UserName = std::function<std::string(long long uid)>;
using TimeText = std::function<std::string(long long secondsSinceEpoch)>;

// "holders COUNT" (with "(N listed)" when the daemon left some out), then one line per holder:
// "holder PID USER SINCE PROGRAM". A line of the reply that is not in the format is left out.
std::vector<std::string> holderLines(const std::string& reply, const UserName& userName,
                                     const TimeText& timeText);

// The user's name from the system's user database, or the number when it has none.
std::string systemUserName(long long uid);
// Local time as 2026-12-17T07:40:12+0100.
std::string localTimeText(long long secondsSinceEpoch);

}  // namespace sleepctl
