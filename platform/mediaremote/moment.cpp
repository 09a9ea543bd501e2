// Reading the registry's clocks.
#include "platform/mediaremote/moment.h"

namespace mediaremote {

foundation::Date wallClockNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Converting to duration<double> keeps the fraction of a second, so 1500 ms after the epoch
  // reads 1.5.
  return {std::chrono::duration<double>(since).count()};
}

Moment momentNow() {
  return {std::chrono::steady_clock::now(), wallClockNow()};
}

}  // namespace mediaremote
