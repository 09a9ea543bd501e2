// Test fixture shared by the protocol and admission tests: the daemon's state with a real gQueue
// and a manual clock, a marker file in a temporary directory, and the fake power functions found
// through the lookup seam, their state in gFakePower.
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
#include "tests/support/fake_power.h"
#include "tests/support/temp_dir.h"

namespace sleephelper {

using test_support::gFakePower;

class ProtocolFixture : public test_support::DaemonStateFixture {
 protected:
  void SetUp() override {
    DaemonStateFixture::SetUp();
    // No pmset at that path: a fallback always fails.
    seams_ = {dir_.file("marker"), dir_.file("no-pmset"), &test_support::fakePowerLookup};
    test_support::resetFakePower(dir_);
    gFakePower.storeSleepDisabled(false);
  }

  static SessionRef newSession() {
    auto session = std::make_shared<Session>();
    gSessions.insert(session);
    return session;
  }
  // The protocol's step, run on gQueue as the daemon runs it.
  bool setSleepDisabled(const SessionRef& session, bool disabled) {
    return onQueue([&] { return setSleepDisabledStep(session, disabled, seams_); });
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
