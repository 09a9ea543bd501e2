// The power settings file: one JSON object holding every power setting except SleepDisabled,
// which the sleep drop-in holds (power_store.h joins the two). Every write replaces the file
// atomically, and a file that cannot be read is never overwritten. Stateless; callable from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/posix/file_io.h"

namespace iokit {

using posix::WriteResult;

inline constexpr const char* kSettingsPath = "/var/db/powermanagement.json";

struct ReadResult {
  // The settings; an absent file holds none (an empty map). Empty when they cannot be read.
  std::optional<foundation::Map> settings;
  std::string error;  // why they cannot be read
  // Set by the power store when the settings hold SleepDisabled alone because the settings file
  // cannot be read (`error` says why).
  bool partial = false;
};

// Reads the settings. JSON true/false become booleans, integers 64-bit integers, other numbers
// doubles, strings strings (arrays, objects and null become arrays, maps and nil).
ReadResult readSettings(const std::string& path = kSettingsPath);

// Sets `key` to `value` (a boolean, integer, finite double or string) and keeps every other
// entry as it was. Refuses when the current file cannot be read.
WriteResult writeSetting(std::string_view key, const foundation::Value& value,
                         const std::string& path = kSettingsPath);

}  // namespace iokit
