// Private dbus-daemon for tests. Test main thread only.
#include "private_bus.h"

#include <signal.h>

#include <cstdlib>

#include "platform/dispatch/queue.h"

namespace testing_support {

bool PrivateBus::start() {
  daemon_ = ChildProcess::spawn(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"});
  if (!daemon_) return false;
  bool up = dispatch::runMainUntil(
      [&] {
        daemon_->pump();
        return !daemon_->lines().empty();
      },
      std::chrono::seconds(5));
  if (!up) return false;
  address_ = daemon_->lines().front();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the test process runs no thread but its main one.
  return setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1) == 0;
}

void PrivateBus::kill() {
  if (!daemon_) return;
  daemon_->signal(SIGKILL);
  daemon_->waitForExit();
  daemon_.reset();
}

}  // namespace testing_support
