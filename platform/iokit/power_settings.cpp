// The exported power functions over the power settings store. No exception crosses them.
#include "platform/iokit/power_settings.h"

#include "platform/iokit/power_store.h"

foundation::Value* IOPMCopySystemPowerSettings() {
  try {
    iokit::ReadResult read = iokit::readPowerSettings();
    if (!read.settings) return nullptr;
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
