// The system power settings as one dictionary: SleepDisabled comes from the sleep drop-in
// (sleep_dropin.h), the one place that decides it; every other setting lives in the settings
// file (settings_file.h). The power functions and the pmset tool read and change the settings
// only through here. Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/iokit/power_settings.h"
#include "platform/iokit/settings_file.h"
#include "platform/iokit/sleep_dropin.h"

namespace iokit {

// Where the settings live; tests point both into a directory of their own.
struct StorePaths {
  std::string settings = kSettingsPath;
  std::string sleepDropIn = kSleepDropInPath;
};

// Every setting, SleepDisabled always among them as a boolean. SleepDisabled depends on the sleep
// drop-in alone: when the settings file cannot be read the result holds SleepDisabled only,
// marked partial, with the file's problem as the error. Empty, with the reason, when the drop-in
// cannot be read.
ReadResult readPowerSettings(const StorePaths& paths = {});

// Sets one setting. SleepDisabled takes a boolean or an integer (non-zero disables sleep);
// every other key takes what the settings file takes.
WriteResult writePowerSetting(std::string_view key, const foundation::Value& value,
                              const StorePaths& paths = {});

}  // namespace iokit
