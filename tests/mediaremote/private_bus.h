// A private session bus for a test process: its own dbus-daemon, whose address becomes
// DBUS_SESSION_BUS_ADDRESS for the process and the players it starts. Stopped by pid when the
// object goes.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace testing_support {

class PrivateBus {
 public:
  // Starts the daemon and waits (bounded) for its address; false when it did not come up.
  bool start();
  // Kills the daemon now (SIGKILL) and reaps it.
  void kill();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace testing_support
