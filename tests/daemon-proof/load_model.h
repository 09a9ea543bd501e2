// What a client that drives many connections knows about the daemon's state, and the checks
// that follow from it. Each connection has at most one call outstanding, so from the client's
// side a connection is a plain state machine; the daemon serves every call on one queue, so
// a call's answer must agree with the holds that were certain over the whole time the call was
// outstanding. Pure bookkeeping, no I/O; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xpc/wire.h"
#include "tests/daemon-proof/frame_socket.h"

namespace proof {

// A connection's hold as the client sees it.
enum class Hold {
  kNone,       // never held, or its release was answered
  kAsking,     // hold sent, not answered
  kHeld,       // hold answered YES; the daemon counts it as a holder until its release is sent
  kReleasing,  // release sent, not answered
};

struct Outstanding {
  bool active = false;
  std::uint32_t serial = 0;
  Op op = Op::kPing;
  bool disable = false;
  // Facts about every other connection over the whole time the call was outstanding.
  bool heldThroughout = false;    // someone was kHeld from send to answer
  bool nobodyThroughout = false;  // nobody was anything but kNone from send to answer
};

class LoadModel {
 public:
  explicit LoadModel(std::size_t connections) : holds_(connections), calls_(connections) {}

  // Records a call about to be sent on connection `i`.
  void sent(std::size_t i, std::uint32_t serial, Op op, bool disable = false);
  // Checks an answer that arrived on connection `i`; problems are collected in failures().
  void answered(std::size_t i, const xpc::Message& message);
  // Checks one reading of the setting taken between two events.
  void sampled(int setting);

  bool idle(std::size_t i) const { return !calls_[i].active; }
  Hold hold(std::size_t i) const { return holds_[i]; }
  std::size_t outstandingCount() const;

  const std::vector<std::string>& failures() const { return failures_; }
  std::uint64_t callsSent() const { return callsSent_; }
  std::uint64_t answers() const { return answers_; }
  std::uint64_t samplesOn() const { return samplesOn_; }
  std::uint64_t samplesOff() const { return samplesOff_; }

 private:
  std::size_t count(Hold state, std::size_t except) const;
  std::size_t countNotNone(std::size_t except) const;
  void fail(std::size_t i, const std::string& what);
  void checkAnswer(std::size_t i, const Outstanding& call, const xpc::Values& values);

  std::vector<Hold> holds_;
  std::vector<Outstanding> calls_;
  std::vector<std::string> failures_;
  std::uint64_t callsSent_ = 0;
  std::uint64_t answers_ = 0;
  std::uint64_t samplesOn_ = 0;
  std::uint64_t samplesOff_ = 0;
};

}  // namespace proof
