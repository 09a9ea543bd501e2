// The holds as the system's own tools see them: while at least one client holds sleep off, the
// daemon keeps one logind inhibitor lock (what "sleep", mode "block") whose reason says how many
// clients hold and which programs they run, so that `systemd-inhibit --list` and desktops show
// why the machine does not sleep. The lock is best effort: the sleep drop-in is what forbids
// sleep; without a system bus or logind the holds work the same, and the failure is logged once.
//
// Thread model: an Inhibitor belongs to the hold and runs on the hold's queue, whose reconcile
// step calls update() with the holders; update() only compares values and queues work. The bus
// connection, the D-Bus calls and the lock's descriptor belong to the lock's own serial queue, so
// a slow or absent logind never delays a request. One update is on its way at a time; changes made
// meanwhile are folded into the next one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/queue.h"
#include "sleephelper/session_ref.h"

namespace sleephelper {

// Who the lock is taken for, as logind lists it.
inline constexpr const char* kInhibitWho = "Vantorel sleep helper";
// The reason names at most this many programs; the rest are counted.
inline constexpr std::size_t kMaxNamedPrograms = 8;

// The lock's reason for these holders, for example "2 clients hold sleep off: app, sleepctl";
// nothing when nobody holds (then no lock is kept). Programs by file name, each once, in order.
[[nodiscard]] std::optional<std::string> inhibitReason(const std::set<SessionRef>& holders);

class LogindLock;

class Inhibitor {
 public:
  // `ownerQueue`: the queue of the hold that owns this inhibitor; every member runs there.
  explicit Inhibitor(std::shared_ptr<dispatch::Queue> ownerQueue);
  Inhibitor(const Inhibitor&) = delete;
  Inhibitor& operator=(const Inhibitor&) = delete;

  // Lets update() take locks from now on (the daemon, at start-up). Until then update() does
  // nothing, so tests of the hold never reach the machine's bus. An enabled inhibitor must outlive
  // the updates it has queued: the daemon's is never destroyed.
  void enable();

  // Brings the logind lock in line with `holders`.
  void update(const std::set<SessionRef>& holders);

 private:
  void sendIfChanged();

  const std::shared_ptr<dispatch::Queue> ownerQueue_;
  bool enabled_ = false;
  std::optional<std::string> wanted_;
  std::optional<std::string> sent_;
  bool inFlight_ = false;
  // Made at the first hold and never destroyed: the daemon ends by exit() while the lock's queue
  // may still be running, and the descriptor closes with the process.
  LogindLock* lock_ = nullptr;
};

}  // namespace sleephelper
