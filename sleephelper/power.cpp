// The sleep setting, the marker file, turning the setting on and the restore routine. Keeps no
// state of its own: the power functions are looked up afresh on every call.
#include "sleephelper/power.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "platform/iokit/power_settings.h"
#include "platform/log/log.h"
#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"

namespace sleephelper {
namespace {

using posix::UniqueFd;

template <typename Fn>
Fn find(const PowerSeams& seams, const char* name) {
  return reinterpret_cast<Fn>(seams.lookup(name));
}

// The number as an int, starting from 0. Values beyond the int range saturate rather than
// wrap or overflow, so a large setting can never read as "not disabled".
int toInt(const foundation::Value& number) {
  int result = 0;
  if (const std::int64_t* i = number.integer()) {
    result = static_cast<int>(std::clamp<std::int64_t>(*i, INT_MIN, INT_MAX));
  } else if (const double* d = number.real(); d && !std::isnan(*d)) {
    result = static_cast<int>(std::clamp(*d, double{INT_MIN}, double{INT_MAX}));
  }
  return result;
}

int settingState(const foundation::Value& setting) {
  if (setting.isNil()) return 0;
  if (const bool* b = setting.boolean()) return *b ? 1 : 0;
  if (setting.isNumber()) return toInt(setting) != 0 ? 1 : 0;
  return -1;
}

// Runs `pmset -a disablesleep 1|0` and waits for it; true when it exited normally with 0.
bool runPmset(bool disable, const std::string& pmsetPath) {
  const char* argv[] = {"pmset", "-a", "disablesleep", disable ? "1" : "0", nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, pmsetPath.c_str(), nullptr, nullptr, const_cast<char* const*>(argv),
                  nullptr) != 0) {
    return false;
  }
  int status = 0;
  pid_t waited = 0;
  // A signal delivered to this thread must not abandon the child unreaped.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool markerExists(const PowerSeams& seams) {
  struct stat st {};
  return stat(seams.markerPath.c_str(), &st) == 0;
}

}  // namespace

void* lookupLoaded(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

int readActual(const PowerSeams& seams) {
  auto copySettings =
      find<iokit::CopySystemPowerSettingsFn>(seams, iokit::kCopySystemPowerSettingsName);
  if (copySettings == nullptr) return -1;
  const iokit::SettingsPtr settings(copySettings());
  if (settings == nullptr || settings->map() == nullptr) return -1;
  return settingState((*settings)[iokit::kSleepDisabledKey]);
}

bool applyDisabled(bool disable, const PowerSeams& seams) {
  if (auto setSetting =
          find<iokit::SetSystemPowerSettingFn>(seams, iokit::kSetSystemPowerSettingName)) {
    const foundation::Value value(disable);
    std::ignore =
        setSetting(iokit::kSleepDisabledKey, &value);  // the read-back below is what counts
  }
  const int wanted = disable ? 1 : 0;
  if (readActual(seams) == wanted) return true;
  const bool commandSucceeded = runPmset(disable, seams.pmsetPath);
  const int actual = readActual(seams);
  return actual == -1 ? commandSucceeded : actual == wanted;
}

void writeMarker(const PowerSeams& seams) {
  // Never follow a link planted at the marker path: this runs as root.
  const UniqueFd fd(
      open(seams.markerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;  // the change is then not crash-safe, but sleep is still disabled
  // A failed write or sync leaves the same: a marker that may not survive a crash.
  std::ignore = posix::writeAll(fd.get(), "1\n");
  std::ignore = fsync(fd.get());
}

bool enableSleepDisabled(const PowerSeams& seams) {
  writeMarker(seams);
  if (applyDisabled(true, seams)) return true;
  vtlog::line("SleepHelper: enabling SleepDisabled failed");
  return false;
}

bool restoreIfNeeded(bool& disabled, const PowerSeams& seams) {
  if (!disabled && !markerExists(seams)) return true;
  if (!applyDisabled(false, seams)) {
    vtlog::line("SleepHelper: restore failed, marker kept");
    return false;
  }
  disabled = false;
  // The setting is back; a marker that cannot go only costs the next start a needless restore.
  std::ignore = unlink(seams.markerPath.c_str());
  return true;
}

}  // namespace sleephelper
