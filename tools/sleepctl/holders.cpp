// Formatting the holders reply; see holders.h.
#include "tools/sleepctl/holders.h"

#include <pwd.h>

#include <ctime>
#include <sstream>

namespace sleepctl {

// The first line of the reply is the daemon's own count; each later line is "PID UID SINCE
// PROGRAM". An empty result means the count could not be read, whereas no holders still gives
// "holders 0".
std::vector<std::string> holderLines(const std::string& reply, const UserName& userName,
                                     const TimeText& timeText) {
  std::istringstream in(reply);
  std::string line;
  long long count = 0;
  if (!std::getline(in, line) || !(std::istringstream(line) >> count)) return {};
  std::vector<std::string> lines{"holders " + std::to_string(count)};
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long pid = 0;
    long long uid = 0;
    long long since = 0;
    std::string program;
    // The program is read to the end of the line because its path may hold blanks. A line that
    // ends after the three numbers makes getline fail and is skipped.
    if (!(fields >> pid >> uid >> since) || !std::getline(fields >> std::ws, program)) continue;
    lines.push_back("holder " + std::to_string(pid) + " " + userName(uid) + " " + timeText(since) +
                    " " + program);
  }
  const auto listed = static_cast<long long>(lines.size() - 1);
  // Skipped lines count as not listed too: a count of 2 with one readable line gives "holders 2 (1
  // listed)".
  if (listed < count) lines[0] += " (" + std::to_string(listed) + " listed)";
  return lines;
}

std::string systemUserName(long long uid) {
  if (uid < 0) return "-";
  // sleepctl is single-threaded: getpwuid's static result is not shared.
  const passwd* entry = getpwuid(static_cast<uid_t>(uid));  // NOLINT(concurrency-mt-unsafe)
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string localTimeText(long long secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  char text[64];
  // Either call can fail, for instance on a year too large for tm; the bare number of seconds is
  // printed then.
  if (localtime_r(&time, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
    return std::to_string(secondsSinceEpoch);
  }
  return text;
}

}  // namespace sleepctl
