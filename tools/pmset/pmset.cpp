// pmset: shows and changes the system power settings.
//   pmset -g                      prints every setting, one line per key
//   pmset -a disablesleep 0|1     sets SleepDisabled: 1 forbids every kind of sleep through
//                                 systemd's sleep configuration, 0 gives it back
// Single-threaded; exits 0 on success, 1 when the settings cannot be read or written, 2 on a
// usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/iokit/power_store.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
  std::fputs("usage: pmset -g\n       pmset -a disablesleep 0|1\n", stderr);
  return kUsage;
}

std::string describe(const foundation::Value& value) {
  if (auto* b = value.boolean()) return *b ? "1" : "0";
  if (auto* i = value.integer()) return std::to_string(*i);
  if (auto* d = value.real()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", *d);
    return text;
  }
  if (auto* s = value.string()) return *s;
  if (value.array()) return "(array)";
  if (value.map()) return "(dictionary)";
  return "(null)";
}

int show() {
  iokit::ReadResult read = iokit::readPowerSettings();
  // Showing a part of the settings as if it were all of them would mislead.
  if (!read.settings || read.partial) {
    std::fprintf(stderr, "pmset: cannot read the power settings: %s\n", read.error.c_str());
    return kFailed;
  }
  for (const auto& [key, value] : *read.settings) {
    std::printf(" %s\t\t%s\n", key.c_str(), describe(value).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : kFailed;
}

int setDisableSleep(bool disable) {
  iokit::WriteResult write = iokit::writePowerSetting(iokit::kSleepDisabledKey, disable);
  if (!write.ok) {
    std::fprintf(stderr, "pmset: cannot change SleepDisabled: %s\n", write.error.c_str());
    return kFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-g") return show();
  if (argc == 4 && std::string_view(argv[1]) == "-a" &&
      std::string_view(argv[2]) == "disablesleep") {
    const std::string_view flag = argv[3];
    if (flag == "1" || flag == "0") return setDisableSleep(flag == "1");
  }
  return usage();
}
