// SleepDisabled on Linux: a drop-in of systemd's sleep configuration that forbids every kind of
// sleep. While the file exists, systemd-logind answers CanSuspend (and the other sleep queries)
// "na" and refuses to sleep, and systemd-sleep refuses as well; both read the drop-ins afresh
// on every request, so nothing needs reloading. /run is emptied at boot, so a file left behind
// by a crash never outlives the boot it was written in. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/file_io.h"

namespace iokit {

using posix::WriteResult;

// Drop-ins of all directories are applied in the order of their file names, later ones
// overriding earlier ones; this name sorts after the usual numbered ones, so its keys win.
inline constexpr const char* kSleepDropInPath =
    "/run/systemd/sleep.conf.d/zz-com.kvr.vantorel.sleephelper.conf";

// The exact content this system writes; any other content is somebody else's file.
std::string_view sleepDropInContent();

struct SleepRead {
  std::optional<bool> disabled;  // empty when the state cannot be told
  std::string error;             // why it cannot be told
};

// Sleep is disabled when our drop-in is present and not when it is absent. A file at the path
// that cannot be read, is not a regular file or holds anything else is not ours: unreadable.
SleepRead readSleepDisabled(const std::string& path = kSleepDropInPath);

// Writes our drop-in (creating its directory when missing) or removes it. Refuses, changing
// nothing, when the path holds a file that is not ours.
WriteResult writeSleepDisabled(bool disable, const std::string& path = kSleepDropInPath);

}  // namespace iokit
