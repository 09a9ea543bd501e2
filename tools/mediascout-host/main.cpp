// mediascout-host: the process that becomes the now-playing bridge. It loads libmediascout.so from
// the project's library directory, found from /proc/self/exe by the relative path the build
// passes in (../lib/<multiarch>/vantorel in the build tree and once installed), and hands its main
// thread to vant_run. Standard input and output are the bridge's command and snapshot streams.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/posix/program_path.h"

namespace {

constexpr const char kLibrary[] = VT_LIBDIR_FROM_BINDIR "/libmediascout.so";

}  // namespace

int main() {
  const std::string path = posix::besideExecutable(kLibrary);
  if (path.empty()) {
    std::fprintf(stderr, "mediascout-host: cannot find the executable's own directory\n");
    return 1;
  }
  // Never closed: vant_run runs until the process ends.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc keeps the dlerror state per thread.
    std::fprintf(stderr, "mediascout-host: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  auto* run = reinterpret_cast<void (*)()>(dlsym(library, "vant_run"));
  if (!run) {
    std::fprintf(stderr, "mediascout-host: %s has no vant_run\n", path.c_str());
    return 1;
  }
  run();
  return 0;
}
