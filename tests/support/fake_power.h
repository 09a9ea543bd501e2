// Fake power functions for the daemon's tests, handed to it through its lookup seam
// (PowerSeams::lookup = fakePowerLookup). Either function can be missing, the setter can have no
// effect, and every call is recorded. The real functions keep SleepDisabled in systemd's sleep
// drop-in; these keep every setting, SleepDisabled included, in one settings file, `settingsPath`
// in the test's temporary directory, so that a test pmset can share it. The state
// lives in gFakePower; reset it in each test's set-up. Single-threaded use, or calls serialised
// by the daemon's queue.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/iokit/power_settings.h"
#include "platform/iokit/settings_file.h"
#include "tests/support/temp_dir.h"

namespace test_support {

struct FakePower {
  bool copyPresent = true;
  bool setPresent = true;
  bool setTakesEffect = true;
  int copyCalls = 0;
  std::vector<std::pair<std::string, foundation::Value>> setCalls;
  std::string settingsPath;

  // SleepDisabled as stored; nothing when it is absent or the settings cannot be read.
  std::optional<bool> sleepDisabled() const {
    const iokit::ReadResult read = iokit::readSettings(settingsPath);
    if (!read.settings) return std::nullopt;
    const auto entry = read.settings->find("SleepDisabled");
    if (entry == read.settings->end() || entry->second.boolean() == nullptr) return std::nullopt;
    return *entry->second.boolean();
  }
  // Stores SleepDisabled; nothing stores no settings at all.
  void storeSleepDisabled(std::optional<bool> disabled) const {
    std::filesystem::remove(settingsPath);
    if (disabled) iokit::writeSetting("SleepDisabled", foundation::Value(*disabled), settingsPath);
  }
  // Makes the settings unreadable, so that the copy function returns nothing.
  void makeUnreadable() const { std::ofstream(settingsPath) << "not json"; }
};

inline FakePower gFakePower;

// A fresh fake, keeping its settings in `dir`.
inline void resetFakePower(const TempDir& dir) {
  gFakePower = FakePower{};
  gFakePower.settingsPath = dir.file("settings.json");
}

inline foundation::Value* fakeCopySystemPowerSettings() {
  ++gFakePower.copyCalls;
  iokit::ReadResult read = iokit::readSettings(gFakePower.settingsPath);
  return read.settings ? new foundation::Value(std::move(*read.settings)) : nullptr;
}

inline int fakeSetSystemPowerSetting(const char* key, const foundation::Value* value) {
  gFakePower.setCalls.emplace_back(key, *value);
  if (gFakePower.setTakesEffect) iokit::writeSetting(key, *value, gFakePower.settingsPath);
  return iokit::kStatusOk;
}

// The lookup seam: the fake functions under the real functions' names, when present.
inline void* fakePowerLookup(const char* name) {
  if (gFakePower.copyPresent && std::strcmp(name, iokit::kCopySystemPowerSettingsName) == 0) {
    return reinterpret_cast<void*>(&fakeCopySystemPowerSettings);
  }
  if (gFakePower.setPresent && std::strcmp(name, iokit::kSetSystemPowerSettingName) == 0) {
    return reinterpret_cast<void*>(&fakeSetSystemPowerSetting);
  }
  return nullptr;
}

}  // namespace test_support
