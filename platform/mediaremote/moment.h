// The now-playing registry's two clocks. Ages and deadlines (the readiness wait, a position's
// re-read age, the position wait) are measured on the steady clock, so that setting the wall clock
// neither ages a position nor holds up an answer. The information's timestamps are wall time,
// seconds since 1970, because its readers project the position from them against their own wall
// clock. The decisions take a Moment as a parameter; only the registry reads the clocks.
#pragma once

#include <chrono>

#include "platform/foundation/value.h"

namespace mediaremote {

using Time = std::chrono::steady_clock::time_point;

// One instant on both clocks.
struct Moment {
  Time steady;
  foundation::Date wall;
};

// The wall clock as the information's timestamps carry it.
foundation::Date wallClockNow();
// Both clocks, read now.
Moment momentNow();

}  // namespace mediaremote
