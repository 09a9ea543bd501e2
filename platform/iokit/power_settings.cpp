// The exported power functions over the power settings store. No exception crosses them.
#include "platform/iokit/power_settings.h"

#include <atomic>

#include "platform/iokit/power_store.h"
#include "platform/log/log.h"

namespace {

// A settings file that cannot be read hides the other settings but changes nothing about
// SleepDisabled. Said once per process: a daemon reads the settings at every change of the
// setting, and the file stays as it is until someone repairs it.
void reportPartialOnce(const std::string& error) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  vtlog::line(
      "iokit: power settings file unreadable, SleepDisabled read from the sleep drop-in "
      "alone: " +
      error);
}

}  // namespace

foundation::Value* IOPMCopySystemPowerSettings() {
  try {
    iokit::ReadResult read = iokit::readPowerSettings();
    if (!read.settings) return nullptr;
    if (read.partial) reportPartialOnce(read.error);
    return new foundation::Value(std::move(*read.settings));
  } catch (...) {
    return nullptr;
  }
}

int IOPMSetSystemPowerSetting(const char* key, const foundation::Value* value) {
  if (key == nullptr || value == nullptr) return iokit::kStatusBadArgument;
  try {
    return iokit::writePowerSetting(key, *value).ok ? iokit::kStatusOk : iokit::kStatusFailed;
  } catch (...) {
    return iokit::kStatusFailed;
  }
}
