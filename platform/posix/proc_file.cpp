// Reading /proc files and their fields; see proc_file.h. Stateless.
#include "platform/posix/proc_file.h"

#include <algorithm>

#include "platform/posix/file_io.h"

namespace posix {

// Both functions report failure as an empty optional: the error code from readRegularFileAt is
// dropped here, and procField then picks single lines out of the text so read.
std::optional<std::string> readProcFileAt(int dir, const char* name, struct stat* status) {
  int error = 0;
  return readRegularFileAt(dir, name, error, {.limit = kMaxProcFileBytes, .status = status});
}

// The view returned points into text, which must outlive it.
std::optional<std::string_view> procField(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    // The size test keeps the index in range, and the colon test stops "Pid" from matching
    // "PidX:".
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      return line;
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace posix
