// The daemon's hold on the sleep setting: the sessions of connected clients, which of them hold
// sleep off, the keep-alive they share, and the one step that brings the setting, the marker
// file and the logind lock in line with who holds.
//
// Every event is a verb below: a connection opens a session, a session holds, releases or keeps
// the holds alive, the watchdog expires them, a connection ends, the daemon stops. A verb changes
// only the sets of sessions and holders; reconcile() alone then turns the setting on or off from
// the set of holders. Its invariants are checked after every verb in checked builds (the
// VT_QUEUE_CHECKS switch): every holder is a live session, and the setting is on exactly when
// someone holds, unless the last change of the setting failed and its repair is pending (a failed
// restore is tried again at the next release, connection end or expiry; a failed enable at the
// next event that reconciles).
//
// Thread model: a Hold belongs to one serial queue, the daemon's; every member but queue() runs
// there, and says so with DISPATCH_ASSERT_ON_QUEUE. Time is a parameter: the verbs take "now"
// from the caller (the monotonic clock in the daemon, a clock moved by hand in tests).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/queue.h"
#include "sleephelper/inhibitor.h"
#include "sleephelper/power.h"
#include "sleephelper/session_ref.h"

namespace sleephelper {

// Intervals are measured on the monotonic clock, so a change of the wall clock can neither
// expire a keep-alive early nor keep an idle daemon alive.
using Time = std::chrono::steady_clock::time_point;

// Holds whose last keep-alive is older than this are dropped, all together.
inline constexpr std::chrono::seconds kKeepAliveLimit{180};

class Hold {
 public:
  // `queue` is the daemon's queue, on which every member runs; `seams` is what the setting's
  // changes touch outside the process (tests pass fakes).
  explicit Hold(std::shared_ptr<dispatch::Queue> queue, PowerSeams seams = {});
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  dispatch::Queue& queue() const { return *queue_; }

  // Start-up, before any session: turns sleep back on when an earlier run left it off (its marker
  // file says so). Nobody holds yet, so this is the reconcile step on an empty set.
  void repair();
  // Shows the holds as a logind lock from now on (the daemon, at start-up; tests leave it off so
  // that they never reach the machine's bus).
  void showHoldsAsLogindLock();

  // A connection was admitted: its session is live from now on, and the daemon counts as in use
  // until the next watchdog tick, however soon the connection ends.
  void openSession(const SessionRef& session);
  // The session holds sleep off. Any request counts as keep-alive; a session that already holds
  // keeps the time of its first hold. Returns whether the setting is now on.
  [[nodiscard]] bool hold(const SessionRef& session, Time now);
  // The session holds no longer (a release by a session that did not hold changes no hold, but
  // still clears what an earlier run left behind when nobody holds). Any request counts as
  // keep-alive. Returns whether the setting is now off.
  [[nodiscard]] bool release(const SessionRef& session, Time now);
  // A ping. Only a holder's ping keeps the holds alive. Returns whether the setting is on.
  [[nodiscard]] bool keepAlive(const SessionRef& session, Time now);
  // The watchdog's step: when the setting is on and the last keep-alive, which is global, is
  // older than kKeepAliveLimit at `now`, every hold is dropped and the setting restored; a failed
  // restore is tried again at the next expiry.
  void expire(Time now);
  // The end of a session's connection: the session and its hold go. Acts once per session; a
  // second end notification of the same connection does nothing.
  void end(const SessionRef& session);
  // The daemon stops (a termination signal): every session and hold ends and the setting is
  // restored, whoever held.
  void endAll();

  // Whether the daemon has the setting on by its own account.
  bool on() const;
  // The setting as the system reads now; the daemon's own account when it cannot be read.
  bool readSetting() const;
  // The last keep-alive: the last request of any kind, or the last ping of a holder.
  Time lastKeepAlive() const;
  const std::set<SessionRef>& sessions() const;
  const std::set<SessionRef>& holders() const;
  // In use: a session connected or the setting on (the daemon must not exit with it on).
  bool inUse() const;
  // Whether a session was opened since the last call; the watchdog asks once per tick.
  [[nodiscard]] bool takeOpenedSinceLastAsked();

  // What is wrong with the state, in words; nothing when every invariant holds. Checked after
  // every verb in checked builds; tests ask in every build.
  std::optional<std::string> brokenInvariant() const;

 private:
  // The one step that turns the setting on or off: on (marker first) when someone holds and it
  // is not on yet, restored when nobody holds and the daemon may have left it on; the logind lock
  // follows the holders the same way.
  void reconcile();
  void checkInvariants() const;

  const std::shared_ptr<dispatch::Queue> queue_;
  const PowerSeams seams_;
  Inhibitor inhibitor_;
  std::set<SessionRef> sessions_;
  std::set<SessionRef> holders_;  // always a subset of sessions_
  bool on_ = false;               // the daemon turned the setting on and has not restored it
  bool repairPending_ = false;    // the last change of the setting failed
  Time lastKeepAlive_{};
  bool openedSinceLastAsked_ = false;
};

}  // namespace sleephelper
