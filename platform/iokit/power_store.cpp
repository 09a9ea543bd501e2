// Routing each setting to the store that holds it.
#include "platform/iokit/power_store.h"

namespace iokit {
namespace {

std::optional<bool> asSwitch(const foundation::Value& value) {
  if (const bool* b = value.boolean()) return *b;
  if (const std::int64_t* i = value.integer()) return *i != 0;
  return std::nullopt;
}

}  // namespace

ReadResult readPowerSettings(const StorePaths& paths) {
  const SleepRead sleep = readSleepDisabled(paths.sleepDropIn);
  if (!sleep.disabled) return {std::nullopt, sleep.error};
  ReadResult read = readSettings(paths.settings);
  if (!read.settings) {
    read.settings.emplace();
    read.partial = true;
  }
  // A SleepDisabled entry in the settings file is out of date: the drop-in decides.
  (*read.settings)[kSleepDisabledKey] = *sleep.disabled;
  return read;
}

WriteResult writePowerSetting(std::string_view key, const foundation::Value& value,
                              const StorePaths& paths) {
  if (key != kSleepDisabledKey) return writeSetting(key, value, paths.settings);
  const std::optional<bool> disable = asSwitch(value);
  if (!disable) return {false, "unsupported value for " + std::string(key)};
  return writeSleepDisabled(*disable, paths.sleepDropIn);
}

}  // namespace iokit
