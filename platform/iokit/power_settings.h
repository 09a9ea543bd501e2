// The system power settings functions. A program that links vt_iokit has these two functions
// among its loaded images, so it can call them directly or find them by name at run time.
// Both read or change the power settings store (power_store.h): SleepDisabled is systemd's
// sleep drop-in, the rest a settings file. They may be called from any thread.
#pragma once

#include <memory>

#include "platform/foundation/value.h"

#define VT_IOKIT_EXPORT __attribute__((visibility("default")))

extern "C" {

// A new map value holding the current system power settings, which the caller deletes; null when
// the settings cannot be read.
VT_IOKIT_EXPORT foundation::Value* IOPMCopySystemPowerSettings();

// Sets one system power setting to `value`: SleepDisabled to a boolean or integer (non-zero
// forbids every kind of sleep), other keys to a boolean, integer, double or string. Returns
// iokit::kStatusOk on success, another status otherwise.
VT_IOKIT_EXPORT int IOPMSetSystemPowerSetting(const char* key, const foundation::Value* value);
}

namespace iokit {

// The setting that forbids every kind of sleep while true.
inline constexpr const char* kSleepDisabledKey = "SleepDisabled";

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusBadArgument = 1;
inline constexpr int kStatusFailed = 2;

// The names and types for a lookup by name.
inline constexpr const char* kCopySystemPowerSettingsName = "IOPMCopySystemPowerSettings";
inline constexpr const char* kSetSystemPowerSettingName = "IOPMSetSystemPowerSetting";
using CopySystemPowerSettingsFn = decltype(&IOPMCopySystemPowerSettings);
using SetSystemPowerSettingFn = decltype(&IOPMSetSystemPowerSetting);

// Owns a settings dictionary returned by IOPMCopySystemPowerSettings.
using SettingsPtr = std::unique_ptr<foundation::Value>;

}  // namespace iokit
