// The sleep drop-in on disk: telling our file from anyone else's, writing and removing it.
#include "platform/iokit/sleep_dropin.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace iokit {
namespace {

// Every sleep kind that systemd 252 knows, each forbidden.
constexpr std::string_view kContent =
    "# Written by dozeward while a client keeps the machine awake; removed when the last hold\n"
    "# ends. /run is emptied at boot, so it never outlives a reboot.\n"
    "[Sleep]\n"
    "AllowSuspend=no\n"
    "AllowHibernation=no\n"
    "AllowSuspendThenHibernate=no\n"
    "AllowHybridSleep=no\n";

// Creates the drop-in directory when it is missing; its parent (systemd's runtime directory)
// must already exist: without it there is no systemd to read the drop-in.
WriteResult ensureDirectory(const std::string& path) {
  const std::string directory = std::filesystem::path(path).parent_path().string();
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    return {false, posix::errnoText(directory)};
  }
  return {true, {}};
}

}  // namespace

std::string_view sleepDropInContent() {
  return kContent;
}

SleepRead readSleepDisabled(const std::string& path) {
  int error = 0;
  // One byte more than ours is enough to tell that a file is not ours.
  const std::optional<std::string> text =
      posix::readRegularFile(path, error, {.followLinks = false, .limit = kContent.size()});
  if (text) {
    if (*text == kContent) return {true, {}};
    return {std::nullopt, path + ": not written by this system"};
  }
  if (error == ENOENT) return {false, {}};
  if (error == EINVAL) return {std::nullopt, path + ": not a regular file"};
  if (error == EFBIG) return {std::nullopt, path + ": not written by this system"};
  errno = error;
  return {std::nullopt, posix::errnoText(path)};
}

WriteResult writeSleepDisabled(bool disable, const std::string& path) {
  const SleepRead current = readSleepDisabled(path);
  if (!current.disabled) return {false, current.error + " (left unchanged)"};
  if (*current.disabled == disable) return {true, {}};
  if (!disable) return posix::removeDurably(path);
  if (WriteResult dir = ensureDirectory(path); !dir.ok) return dir;
  return posix::replaceAtomically(path, kContent, 0644);
}

}  // namespace iokit
