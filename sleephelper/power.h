// The sleep setting: reading and changing the system power setting "SleepDisabled" (directly,
// with the pmset command as fallback), the marker file that makes a change crash-safe, and the
// two routines the hold's reconcile step calls: turning the setting on for the holders, and the
// one restore routine that turns sleep back on. No state of their own; the hold calls them from
// the daemon's queue, one at a time.
#pragma once

#include <string>

#include "sleephelper/platform_constants.h"

namespace sleephelper {

inline constexpr const char* kMarkerPath = "/var/db/com.kvr.vantorel.sleephelper.active";

// Finds a function by name among the images loaded into the process; null when absent.
using SymbolLookup = void* (*)(const char* name);
[[nodiscard]] void* lookupLoaded(const char* name);

// What the power code touches outside the process. The defaults are the production values;
// tests pass a temporary marker path, a test pmset and fake power functions.
struct PowerSeams {
  std::string markerPath = kMarkerPath;
  std::string pmsetPath = kPmsetPath;
  SymbolLookup lookup = &lookupLoaded;
};

// The current setting: 1 sleep disabled, 0 not disabled (or not set), -1 cannot be read.
[[nodiscard]] int readActual(const PowerSeams& seams = {});

// Makes the setting equal to `disable`; true when it is, as far as can be verified.
// Blocks while a pmset fallback runs.
[[nodiscard]] bool applyDisabled(bool disable, const PowerSeams& seams = {});

// Creates or truncates the marker file with durable content; silently does nothing when the
// file cannot be opened.
void writeMarker(const PowerSeams& seams = {});

// Turns the setting on for the holders: writes the marker first, so that a crash from here on
// leaves a trace the next start repairs, then changes the setting. True when the setting is on;
// on failure logs and keeps the marker (the restore clears it once nobody holds).
[[nodiscard]] bool enableSleepDisabled(const PowerSeams& seams = {});

// Turns sleep back on when this daemon may have turned it off (`disabled`, or the marker file
// exists). On success clears `disabled` and deletes the marker; on failure logs and keeps both.
// True when nothing is left to undo.
[[nodiscard]] bool restoreIfNeeded(bool& disabled, const PowerSeams& seams = {});

}  // namespace sleephelper
