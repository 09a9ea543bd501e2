// mediascout-host: the process that becomes the now-playing bridge. It loads libmediascout.so from
// the project's library directory, found from /proc/self/exe by the relative path the build
// passes in (../lib/<multiarch>/vantorel in the build tree and once installed), and hands its main
// thread to vant_run. Standard input and output are the bridge's command and snapshot streams.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char kLibrary[] = "libmediascout.so";

// The directory holding the running executable, or "" when it cannot be found.
std::string executableDirectory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string self(path, static_cast<std::size_t>(length));
  return self.substr(0, self.rfind('/'));
}

}  // namespace

int main() {
  const std::string directory = executableDirectory();
  if (directory.empty()) {
    std::fprintf(stderr, "mediascout-host: cannot find the executable's own directory\n");
    return 1;
  }
  const std::string path = directory + "/" + VT_LIBDIR_FROM_BINDIR + "/" + kLibrary;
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
