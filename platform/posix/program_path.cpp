// Paths beside the running program's files; see program_path.h. Stateless.
#include "platform/posix/program_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace posix {
namespace {

// `relative` beside the file at the absolute `path`; empty when `path` names no directory.
std::string beside(std::string_view path, std::string_view relative) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string result(path.substr(0, slash + 1));
  result += relative;
  return result;
}

}  // namespace

std::string besideExecutable(std::string_view relative) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) return {};
  return beside({self, static_cast<std::size_t>(length)}, relative);
}

std::string besideLoadedFile(const void* address, std::string_view relative) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return beside(info.dli_fname, relative);
}

}  // namespace posix
