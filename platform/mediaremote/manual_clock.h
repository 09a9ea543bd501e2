// Test support: both of the registry's clocks (moment.h), moved by hand.
#pragma once

#include <chrono>

#include "platform/mediaremote/moment.h"

namespace mediaremote {

class ManualClock {
 public:
  Moment now() const { return {steady_, {wall_}}; }
  Time steady() const { return steady_; }
  void advance(std::chrono::milliseconds by) {
    steady_ += by;
    wall_ += std::chrono::duration<double>(by).count();
  }
  // Sets the wall clock alone, as an administrator or time synchronisation does.
  void setWall(double sinceEpoch) { wall_ = sinceEpoch; }

 private:
  Time steady_{std::chrono::hours(1)};
  double wall_ = 1.7e9;
};

}  // namespace mediaremote
