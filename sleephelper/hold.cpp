// The hold's verbs and its reconcile step. Every member runs on the daemon's queue.
#include "sleephelper/hold.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dispatch/queue_check.h"
#include "platform/log/log.h"
#include "sleephelper/session.h"

namespace sleephelper {

Hold::Hold(std::shared_ptr<dispatch::Queue> queue, PowerSeams seams)
    : queue_(std::move(queue)), seams_(std::move(seams)), inhibitor_(queue_) {}

void Hold::repair() {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  reconcile();
  checkInvariants();
}

void Hold::showHoldsAsLogindLock() {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  inhibitor_.enable();
  inhibitor_.update(holders_);
}

void Hold::openSession(const SessionRef& session) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  sessions_.insert(session);
  openedSinceLastAsked_ = true;
  checkInvariants();
}

bool Hold::hold(const SessionRef& session, Time now) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  lastKeepAlive_ = now;
  // A request queued just before its connection's end arrives after it: an ended session holds
  // nothing, or it would hold until the keep-alive ran out.
  if (sessions_.count(session) != 0 && holders_.insert(session).second) {
    session->heldSince = std::chrono::system_clock::now();
  }
  reconcile();
  checkInvariants();
  return on_;
}

bool Hold::release(const SessionRef& session, Time now) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  lastKeepAlive_ = now;
  holders_.erase(session);
  reconcile();
  checkInvariants();
  return !on_;
}

bool Hold::keepAlive(const SessionRef& session, Time now) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  if (holders_.count(session) != 0) lastKeepAlive_ = now;
  checkInvariants();
  return on_;
}

void Hold::expire(Time now) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  // The keep-alive is global: any holder's ping, or any request, keeps every hold alive. A failed
  // restore leaves the setting on, so the next expiry tries again.
  if (on_ && now - lastKeepAlive_ > kKeepAliveLimit) {
    vtlog::line("SleepHelper: no keep-alive, restoring");
    holders_.clear();
    reconcile();
  }
  checkInvariants();
}

void Hold::end(const SessionRef& session) {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  if (sessions_.erase(session) == 0) return;
  holders_.erase(session);
  reconcile();
  checkInvariants();
}

void Hold::endAll() {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  holders_.clear();
  sessions_.clear();
  reconcile();
  checkInvariants();
}

bool Hold::on() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return on_;
}

bool Hold::readSetting() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  const int actual = readActual(seams_);
  return actual == -1 ? on_ : actual == 1;
}

Time Hold::lastKeepAlive() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return lastKeepAlive_;
}

const std::set<SessionRef>& Hold::sessions() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return sessions_;
}

const std::set<SessionRef>& Hold::holders() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return holders_;
}

bool Hold::inUse() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return on_ || !sessions_.empty();
}

bool Hold::takeOpenedSinceLastAsked() {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  return std::exchange(openedSinceLastAsked_, false);
}

std::optional<std::string> Hold::brokenInvariant() const {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  for (const SessionRef& holder : holders_) {
    if (sessions_.count(holder) == 0) return "a holder is not a live session";
  }
  if (on_ != !holders_.empty() && !repairPending_) {
    return on_ ? "the setting is on, nobody holds and no repair is pending"
               : "someone holds, the setting is off and no repair is pending";
  }
  return std::nullopt;
}

void Hold::reconcile() {
  DISPATCH_ASSERT_ON_QUEUE(*queue_);
  inhibitor_.update(holders_);
  if (!holders_.empty()) {
    if (!on_) on_ = enableSleepDisabled(seams_);
    repairPending_ = !on_;
  } else {
    repairPending_ = !restoreIfNeeded(on_, seams_);
  }
}

void Hold::checkInvariants() const {
#ifdef VT_QUEUE_CHECKS
  // A broken invariant is a programming error: end at once, where a debugger shows the verb.
  if (const auto broken = brokenInvariant()) {
    std::fprintf(stderr, "Hold: %s\n", broken->c_str());
    std::abort();
  }
#endif
}

}  // namespace sleephelper
