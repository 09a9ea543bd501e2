// The load client's bookkeeping and checks; see load_model.h. One thread.
#include "tests/daemon-proof/load_model.h"

#include <algorithm>

namespace proof {
namespace {

// The largest size_t matches no connection index, so passing it as `except` leaves nobody out.
constexpr std::size_t kNoOne = static_cast<std::size_t>(-1);

const char* nameOf(Op op, bool disable) {
  switch (op) {
    case Op::kSetSleepDisabled:
      return disable ? "hold" : "release";
    case Op::kPing:
      return "ping";
    case Op::kStatus:
      return "status";
    case Op::kHolders:
      return "holders";
  }
  return "?";
}

// Null for a missing value as well as for one of another type, so checkAnswer handles both with
// one test.
const bool* boolAt(const xpc::Values& values, std::size_t index) {
  return index < values.size() ? std::get_if<bool>(&values[index]) : nullptr;
}

}  // namespace

std::size_t LoadModel::count(Hold state, std::size_t except) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < holds_.size(); ++i) n += (i != except && holds_[i] == state);
  return n;
}

// Counts kAsking and kReleasing too, since the daemon may or may not count those as holders. Zero
// here is what makes "nobody holds" certain.
std::size_t LoadModel::countNotNone(std::size_t except) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < holds_.size(); ++i) n += (i != except && holds_[i] != Hold::kNone);
  return n;
}

std::size_t LoadModel::outstandingCount() const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [](const Outstanding& c) { return c.active; }));
}

void LoadModel::fail(std::size_t i, const std::string& what) {
  // Stops storing at 50 entries, so a fault that repeats on each call can't grow the list without
  // end.
  if (failures_.size() < 50) failures_.push_back("connection " + std::to_string(i) + ": " + what);
}

void LoadModel::sent(std::size_t i, std::uint32_t serial, Op op, bool disable) {
  const bool hold = op == Op::kSetSleepDisabled && disable;
  const bool release = op == Op::kSetSleepDisabled && !disable;
  // A hold or a release changes what other outstanding calls may rely on.
  for (Outstanding& other : calls_) {
    if (!other.active) continue;
    if (hold) other.nobodyThroughout = false;
    // Cleared even if a third connection still holds. With 0 and 1 held and a ping outstanding on
    // 2, a release on 0 drops the flag: a check is lost, but no false failure arises. This must
    // read holds_[i] before it changes below.
    if (release && holds_[i] == Hold::kHeld) other.heldThroughout = false;
  }
  // A repeated hold on a kHeld connection stays kHeld, and a release on a kNone one stays kNone.
  if (hold && holds_[i] == Hold::kNone) holds_[i] = Hold::kAsking;
  if (release && holds_[i] != Hold::kNone) holds_[i] = Hold::kReleasing;

  // A release speaks for the others; ping and status for everyone, this connection included.
  const std::size_t except = release ? i : kNoOne;
  Outstanding& call = calls_[i];
  call = Outstanding{true, serial, op, disable};
  // Taken after the state change above. If i is the sole holder and releases, both counts skip it
  // and give 0, so the answer must be YES.
  call.heldThroughout = count(Hold::kHeld, except) > 0;
  call.nobodyThroughout = countNotNone(except) == 0;
  ++callsSent_;
}

void LoadModel::answered(std::size_t i, const xpc::Message& message) {
  Outstanding& call = calls_[i];
  if (message.kind != xpc::Kind::kReply) {
    fail(i, "answer of kind " + std::to_string(static_cast<int>(message.kind)));
    return;
  }
  // A mismatch returns before the call is marked inactive, so the awaited answer can still be
  // matched later.
  if (!call.active || message.serial != call.serial) {
    fail(i, "unexpected or repeated answer, serial " + std::to_string(message.serial));
    return;
  }
  ++answers_;
  call.active = false;
  checkAnswer(i, call, message.values);
  if (call.op != Op::kSetSleepDisabled) return;
  holds_[i] = call.disable ? Hold::kHeld : Hold::kNone;
}

void LoadModel::checkAnswer(std::size_t i, const Outstanding& call, const xpc::Values& values) {
  const std::string name = nameOf(call.op, call.disable);
  const bool* answer = boolAt(values, 0);
  const std::size_t expectedCount = call.op == Op::kStatus ? 2 : 1;
  if (answer == nullptr || values.size() != expectedCount) {
    fail(i, name + ": answer of the wrong shape");
    return;
  }
  if (call.op == Op::kStatus) {
    const auto* text = std::get_if<std::string>(&values[1]);
    if (text == nullptr || *text != "1") fail(i, "status: text is not \"1\"");
  }
  if (call.op == Op::kSetSleepDisabled && call.disable) {
    if (!*answer) fail(i, "hold answered NO");
  } else if (call.op == Op::kSetSleepDisabled) {
    // YES means nobody held any more when the release was served. Another connection's release
    // sent after this one may be served before it, so only a hold kept throughout contradicts it.
    if (*answer && call.heldThroughout) fail(i, "release answered YES while another held");
    if (!*answer && call.nobodyThroughout) fail(i, "release answered NO while nobody held");
  } else {
    // With neither flag set, either answer passes. For example, if another connection was kAsking
    // when a ping left, nobody was surely held and nobody surely free.
    if (call.heldThroughout && !*answer) fail(i, name + " answered NO while someone held");
    if (call.nobodyThroughout && *answer) fail(i, name + " answered YES while nobody held");
  }
}

void LoadModel::sampled(int setting) {
  if (setting == 1) ++samplesOn_;
  if (setting == 0) ++samplesOff_;
  if (setting < 0) {
    fail(kNoOne, "setting unreadable");
  } else if (count(Hold::kHeld, kNoOne) > 0 && setting != 1) {
    fail(kNoOne, "setting off while a hold was granted");
  } else if (countNotNone(kNoOne) == 0 && setting != 0) {
    fail(kNoOne, "setting on while nobody held");
  }
}

}  // namespace proof
