// The holds as the system's own tools see them: while at least one client holds sleep off, the
// daemon keeps one logind inhibitor lock (what "sleep", mode "block") whose reason says how many
// clients hold and which programs they run, so that `systemd-inhibit --list` and desktops show
// why the machine does not sleep. The lock is best effort: the sleep drop-in is what forbids
// sleep; without a system bus or logind the holds work the same, and the failure is logged once.
//
// Thread model: updateInhibitor() runs on gQueue after every change of gHolders; it only compares
// values and queues work. The bus connection, the D-Bus calls and the lock's descriptor belong to
// the inhibitor's own serial queue, so a slow or absent logind never delays a request. One update
// is on its way at a time; changes made meanwhile are folded into the next one.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "sleephelper/state.h"

namespace sleephelper {

// Who the lock is taken for, as logind lists it.
inline constexpr const char* kInhibitWho = "Vantorel sleep helper";
// The reason names at most this many programs; the rest are counted.
inline constexpr std::size_t kMaxNamedPrograms = 8;

// The lock's reason for these holders, for example "2 clients hold sleep off: app, sleepctl";
// nothing when nobody holds (then no lock is kept). Programs by file name, each once, in order.
std::optional<std::string> inhibitReason(const std::set<SessionRef>& holders);

// Lets updateInhibitor() take locks from now on (main, at start-up). Until then it does nothing,
// so tests of the daemon's steps never reach the machine's bus.
void enableInhibitor();

// Brings the logind lock in line with gHolders. gQueue only.
void updateInhibitor();

}  // namespace sleephelper
