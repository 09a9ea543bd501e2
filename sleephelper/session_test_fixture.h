// Test fixture shared by the protocol and admission tests: the daemon's state with a real gQueue
// and a manual clock, a marker file in a temporary directory, and in-memory power functions found
// through the lookup seam. The power state lives in `power`.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/iokit/power_settings.h"
#include "sleephelper/power.h"
#include "sleephelper/session.h"
#include "sleephelper/state.h"
#include "tests/support/daemon_state.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {

struct FakePower {
  std::optional<bool> setting = false;  // nothing: the key is absent
  bool readable = true;
  bool setTakesEffect = true;
  int copyCalls = 0;
  int setCalls = 0;
};
// Named as the protocol and admission tests read it; a g prefix would rename it in both.
inline FakePower power;  // NOLINT(readability-identifier-naming)

inline foundation::Value* fakeCopy() {
  ++power.copyCalls;
  if (!power.readable) return nullptr;
  foundation::Map settings;
  if (power.setting) settings.emplace(kSleepDisabledKey, *power.setting);
  return new foundation::Value(std::move(settings));
}

inline int fakeSet(const char* key, const foundation::Value* value) {
  ++power.setCalls;
  if (power.setTakesEffect && std::strcmp(key, kSleepDisabledKey) == 0 && value->boolean()) {
    power.setting = *value->boolean();
  }
  return iokit::kStatusOk;
}

inline void* fakeLookup(const char* name) {
  if (std::strcmp(name, iokit::kCopySystemPowerSettingsName) == 0) {
    return reinterpret_cast<void*>(&fakeCopy);
  }
  if (std::strcmp(name, iokit::kSetSystemPowerSettingName) == 0) {
    return reinterpret_cast<void*>(&fakeSet);
  }
  return nullptr;
}

class ProtocolFixture : public test_support::DaemonStateFixture {
 protected:
  void SetUp() override {
    DaemonStateFixture::SetUp();
    // No pmset at that path: a fallback always fails.
    seams_ = {(dir_ / "marker").string(), (dir_ / "no-pmset").string(), &fakeLookup};
    power = FakePower{};
  }

  static SessionRef newSession() {
    auto session = std::make_shared<Session>();
    gSessions.insert(session);
    return session;
  }
  std::filesystem::path markerPath() const { return dir_ / "marker"; }
  std::string markerContent() const {
    std::ostringstream out;
    out << std::ifstream(markerPath()).rdbuf();
    return out.str();
  }

  test_support::TempDir dir_{"protocol_test"};
  PowerSeams seams_;
};

}  // namespace sleephelper
