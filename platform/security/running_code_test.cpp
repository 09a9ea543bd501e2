// Judging what runs in a process: the parsers of /proc texts and the decisions, from tables, and
// the whole check against this very test process.
#include "platform/security/running_code.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "platform/posix/unique_fd.h"

namespace security {
namespace {

TEST(RunningCode, ParsesMapsAndStatus) {
  const auto library =
      parseMapsLine("55d0c0a00000-55d0c0a10000 r-xp 00001000 fe:01 1234       /usr/bin/x y");
  ASSERT_TRUE(library);
  EXPECT_EQ(library->start, 0x55d0c0a00000u);
  EXPECT_EQ(library->end, 0x55d0c0a10000u);
  EXPECT_EQ(library->path, "/usr/bin/x y");
  EXPECT_EQ(library->devMajor, 0xfeu);
  EXPECT_EQ(library->devMinor, 1u);
  EXPECT_EQ(library->inode, 1234u);
  EXPECT_TRUE(library->executable);
  EXPECT_FALSE(library->writable);
  const auto anonymous = parseMapsLine("7f0000000000-7f0000001000 rwxp 00000000 00:00 0 ");
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(anonymous->writable);
  EXPECT_EQ(anonymous->path, "");
  EXPECT_EQ(parseMapsLine("7ffd1c3f0000-7ffd1c3f2000 r-xp 00000000 00:00 0   [vdso]")->path,
            "[vdso]");
  for (const char* bad : {"not a mapping", "1000-2000 r-xp", "1000-2000 r-xp 0 fe:01",
                          "1000-2000 r-x 0 fe:01 1 /x"}) {
    EXPECT_FALSE(parseMapsLine(bad)) << bad;
  }

  EXPECT_EQ(tracerPidOf("Name:\tx\nTracerPid:\t0\nUid:\t0\n"), 0);
  EXPECT_EQ(tracerPidOf("TracerPid:\t4321\n"), 4321);
  EXPECT_FALSE(tracerPidOf("Name:\tx\n"));
}

// The pagemap bits: 63 present, 62 swapped, 61 a file's page.
TEST(RunningCode, TellsCodePagesChangedInMemoryByTheirPagemapEntry) {
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63, kSwapped = std::uint64_t{1} << 62,
                          kFile = std::uint64_t{1} << 61;
  EXPECT_FALSE(pageChangedInMemory(0));                 // never touched: read from the file
  EXPECT_FALSE(pageChangedInMemory(kPresent | kFile));  // the file's page, mapped
  EXPECT_TRUE(pageChangedInMemory(kPresent | 0x1234));  // a private copy
  EXPECT_TRUE(pageChangedInMemory(kSwapped));           // only private copies are swapped
}

TEST(RunningCode, JudgesTheExecutableFileBeforeItIsRead) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    off_t size;
    bool acceptable;
  };
  const Case cases[] = {
      {"root's program", S_IFREG | 0755, 0, 0, 300'000, true},
      {"execute-only", S_IFREG | 0711, 0, 0, 300'000, true},
      {"a user's file", S_IFREG | 0755, 1000, 1000, 300'000, false},
      {"writable by others", S_IFREG | 0757, 0, 0, 300'000, false},
      {"writable by a user group", S_IFREG | 0775, 0, 50, 300'000, false},
      {"writable by root's group", S_IFREG | 0775, 0, 0, 300'000, true},
      {"not a regular file", S_IFCHR | 0755, 0, 0, 0, false},
      {"too large", S_IFREG | 0755, 0, 0, static_cast<off_t>(kMaxClientExecutableSize) + 1, false},
  };
  for (const Case& c : cases) {
    struct stat file {};
    file.st_mode = c.mode;
    file.st_uid = c.uid;
    file.st_gid = c.gid;
    file.st_size = c.size;
    EXPECT_EQ(executableFileProblem(file).empty(), c.acceptable) << c.what;
  }
}

TEST(RunningCode, WantsHardenedExecutablesReadableByRootAlone) {
  const std::pair<mode_t, gid_t> acceptable[] = {{0711, 50}, {0751, 0}, {0700, 0}};
  const std::pair<mode_t, gid_t> readable[] = {{0755, 0}, {0715, 0}, {0751, 50}};
  for (auto [mode, gid] : acceptable) {
    struct stat file {};
    file.st_mode = S_IFREG | mode;
    file.st_gid = gid;
    EXPECT_EQ(unreadableExecutableProblem(file), "") << std::oct << mode;
  }
  for (auto [mode, gid] : readable) {
    struct stat file {};
    file.st_mode = S_IFREG | mode;
    file.st_gid = gid;
    EXPECT_NE(unreadableExecutableProblem(file), "") << std::oct << mode;
  }
}

TEST(RunningCode, JudgesEachExecutableMapping) {
  struct stat executable {};
  executable.st_dev = makedev(8, 1);
  executable.st_ino = 42;
  // What a trusted place holds in our namespace: the file /usr/lib/libc.so.6 is inode 7.
  auto trusted = [](const Mapping& mapping) {
    return mapping.path.starts_with("/usr/lib/") && mapping.devMajor == 8 &&
           mapping.devMinor == 1 && mapping.inode == 7;
  };
  struct Case {
    const char* what;
    Mapping mapping;
    bool acceptable;
  };
  const Case cases[] = {
      {"data", {0, 1, true, false, 0, 0, 0, ""}, true},
      {"the executable", {0, 1, false, true, 8, 1, 42, "/home/u/bin/client"}, true},
      {"the vDSO", {0, 1, false, true, 0, 0, 0, "[vdso]"}, true},
      {"a trusted library", {0, 1, false, true, 8, 1, 7, "/usr/lib/libc.so.6"}, true},
      {"a user's library", {0, 1, false, true, 8, 1, 7, "/home/u/evil.so"}, false},
      // Mounted over the trusted path in the user's own namespace: the name is root's, the
      // file is not.
      {"another file under a trusted name",
       {0, 1, false, true, 0, 44, 7, "/usr/lib/libc.so.6"},
       false},
      {"another inode under a trusted name",
       {0, 1, false, true, 8, 1, 9, "/usr/lib/libc.so.6"},
       false},
      {"anonymous code", {0, 1, false, true, 0, 0, 0, ""}, false},
      {"writable code", {0, 1, true, true, 8, 1, 7, "/usr/lib/libc.so.6"}, false},
      {"a deleted file", {0, 1, false, true, 8, 1, 7, "/usr/lib/libc.so.6 (deleted)"}, false},
      {"a memfd", {0, 1, false, true, 0, 1, 7, "/memfd:x (deleted)"}, false},
      {"another special mapping", {0, 1, false, true, 0, 0, 0, "[heap]"}, false},
      // On an overlay a mapping is named otherwise than stat says: the executable's 0:61 500.
      {"the executable on an overlay", {0, 1, false, true, 0, 61, 500, "/home/u/bin/c"}, true},
      {"the executable on an overlay, since deleted",
       {0, 1, false, true, 0, 61, 500, "/home/u/bin/c (deleted)"},
       true},
      {"another file of that overlay", {0, 1, false, true, 0, 61, 501, "/home/u/bin/c"}, false},
  };
  auto mappedExecutable = [](const Mapping& mapping) {
    return mapping.devMajor == 0 && mapping.devMinor == 61 && mapping.inode == 500;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mappingProblem(c.mapping, executable, trusted, mappedExecutable).empty(),
              c.acceptable)
        << c.what;
  }
}

TEST(RunningCode, TrustsOnlyPlacesRootAloneCanChange) {
  EXPECT_TRUE(isTrustedPlace("/usr/bin/env"));
  EXPECT_FALSE(isTrustedPlace("/usr/bin"));             // not a regular file
  EXPECT_FALSE(isTrustedPlace("usr/bin/env"));          // not absolute
  EXPECT_FALSE(isTrustedPlace("/tmp/../usr/bin/env"));  // below a directory anyone writes
}

// This test program is a root-owned build product with libraries from root-owned places, not
// traced and in our own namespace, so the whole check finds nothing wrong with it.
// The descriptors the daemon opens for a peer when it connects.
struct OpenedProcess {
  explicit OpenedProcess(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    dir = posix::UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    maps = posix::UniqueFd(::openat(dir.get(), "maps", O_RDONLY | O_CLOEXEC));
    pagemap = posix::UniqueFd(::openat(dir.get(), "pagemap", O_RDONLY | O_CLOEXEC));
  }
  ProcessView view() const { return {dir.get(), maps.get(), pagemap.get()}; }
  posix::UniqueFd dir, maps, pagemap;
};

// A child of this test that runs `step` once told to, then waits to be killed.
class Child {
 public:
  template <typename Step>
  explicit Child(Step step) {
    EXPECT_EQ(::pipe2(go_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(done_, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      if (::read(go_[0], &byte, 1) == 1) step(done_[1]);
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {go_[0], go_[1], done_[0], done_[1]}) ::close(fd);
  }
  // Lets the child run its step and waits until it says it is done.
  void step() {
    ASSERT_EQ(::write(go_[1], "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(done_[0], &byte, 1), 1);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
};

// This test program is a root-owned build product with libraries from root-owned places, not
// traced and in our own namespace, so the whole check finds nothing wrong with it; until a code
// page of it is written in memory, or it execs.
TEST(RunningCode, FindsNothingWrongWithAnUntouchedProcessUntilItChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build tree must belong to root";
  struct stat executable {};
  ASSERT_EQ(::stat("/proc/self/exe", &executable), 0);
  const OpenedProcess self(::getpid());
  EXPECT_EQ(namespaceProblem(self.dir.get()), "");
  EXPECT_EQ(runningCodeProblem(self.view(), executable, false), "");
  // Running as root, the process is out of every other user's reach even when dumpable.
  EXPECT_EQ(runningCodeProblem(self.view(), executable, true), "");
  EXPECT_EQ(imageChangedProblem(self.view()), "");

  // The same bytes written back over a code page: the page is a private copy from then on.
  Child patched([](int done) {
    auto* function = reinterpret_cast<unsigned char*>(&parseMapsLine);
    unsigned char* page = function - reinterpret_cast<std::uintptr_t>(function) % 4096;
    ::mprotect(page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    *static_cast<volatile unsigned char*>(page) = *page;
    ::mprotect(page, 4096, PROT_READ | PROT_EXEC);
    std::ignore = ::write(done, "x", 1);
  });
  const OpenedProcess before(patched.pid());
  EXPECT_EQ(runningCodeProblem(before.view(), executable, false), "");
  patched.step();
  EXPECT_TRUE(runningCodeProblem(before.view(), executable, false).starts_with("code changed"));
  // Both ways of reading the maps and the page flags see it, the kernel's queries and the text.
  const auto queried = queryCodeMappings(before.maps.get());
  CodeMappings read = readCodeMappingsText(before.maps.get());
  ASSERT_EQ(read.problem, "");
  // The text shows the kernel's fixed [vsyscall] page too, which is no mapping of the process.
  std::erase_if(read.code, [](const Mapping& m) { return m.path == "[vsyscall]"; });
  if (queried) {
    ASSERT_EQ(queried->problem, "");
    ASSERT_EQ(queried->code.size(), read.code.size());
    for (std::size_t i = 0; i < read.code.size(); ++i) {
      EXPECT_EQ(queried->code[i].path, read.code[i].path);
      EXPECT_EQ(queried->code[i].inode, read.code[i].inode);
      EXPECT_EQ(queried->code[i].start, read.code[i].start);
    }
  }
  EXPECT_TRUE(changedCodeProblemText(before.pagemap.get(), read.code).starts_with("code changed"));
  if (auto scanned = scanChangedCode(before.pagemap.get(), read.code)) {
    EXPECT_TRUE(scanned->starts_with("code changed")) << *scanned;
  }
  const OpenedProcess untouched(::getpid());
  const auto own = readCodeMappingsText(untouched.maps.get()).code;
  EXPECT_EQ(changedCodeProblemText(untouched.pagemap.get(), own), "");
  EXPECT_EQ(scanChangedCode(untouched.pagemap.get(), own).value_or(""), "");

  // An exec, even of the very same file: what was opened before reads nothing any more.
  Child execing([](int done) {
    std::ignore = ::write(done, "x", 1);
    ::execl("/proc/self/exe", "again", "--gtest_list_tests", nullptr);
  });
  const OpenedProcess image(execing.pid());
  EXPECT_EQ(imageChangedProblem(image.view()), "");
  execing.step();
  for (int i = 0; i < 200 && imageChangedProblem(image.view()).empty(); ++i) {
    ::usleep(10'000);
  }
  EXPECT_NE(imageChangedProblem(image.view()), "");
  EXPECT_NE(runningCodeProblem(image.view(), executable, false), "");
}

TEST(RunningCode, NamesAFileAsItsMappingsAreNamed) {
  const posix::UniqueFd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat status {};
  ASSERT_EQ(::fstat(file.get(), &status), 0);
  const auto mapped = mappedIdentity(file.get());
  ASSERT_TRUE(mapped);
  // The build tree is no overlay: the mapping is named by the file's own status.
  Mapping mapping;
  mapping.devMajor = mapped->devMajor;
  mapping.devMinor = mapped->devMinor;
  mapping.inode = mapped->inode;
  EXPECT_TRUE(sameFile(mapping, status));
  // The maps text, read where the kernel lacks the query, names it alike.
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, file.get(), 0);
  ASSERT_NE(page, MAP_FAILED);
  const posix::UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  const auto inText = identityInMapsText(maps.get(), reinterpret_cast<std::uintptr_t>(page) + 1);
  ::munmap(page, 4096);
  ASSERT_TRUE(inText);
  EXPECT_EQ(inText->inode, mapped->inode);
  EXPECT_EQ(inText->devMajor, mapped->devMajor);
  EXPECT_EQ(inText->devMinor, mapped->devMinor);
  // What cannot be mapped has no such name.
  const posix::UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(mappedIdentity(directory.get()));
  EXPECT_FALSE(mappedIdentity(-1));
}

// The whole check, run by a child of this test in a mount namespace of its own, on a process it
// starts; what the child finds comes back through a pipe ("" when nothing is wrong).
std::string checkedInPrivateNamespace(const std::function<std::string()>& check) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    std::string found = "no private mount namespace";
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      found = check();
    }
    std::ignore = ::write(result[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string found;
  char buffer[512];
  for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;) {
    found.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(result[0]);
  ::waitpid(child, nullptr, 0);
  return found;
}

// Starts `program` (with `preload`, if any, preloaded) in a process of its own, in a further
// mount namespace where `setUp` ran; waits until its code is mapped, then judges it as the
// daemon does: from its /proc views and its executable opened through /proc/PID/exe.
std::string judgeStarted(
    const std::string& program, const std::string& preload,
    const std::function<bool()>& setUp = [] { return true; }) {
  std::string preloadVariable = "LD_PRELOAD=" + preload;
  char* environment[] = {preload.empty() ? nullptr : preloadVariable.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || !setUp()) ::_exit(127);
    ::execle(program.c_str(), "sleep", "60", nullptr, environment);
    ::_exit(127);
  }
  const std::string procDir = "/proc/" + std::to_string(pid);
  const std::string lastCode = preload.empty() ? "libc.so.6" : preload;
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    std::ifstream maps(procDir + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    std::error_code error;
    started = std::filesystem::read_symlink(procDir + "/exe", error) == program &&
              text.str().find(lastCode) != std::string::npos;
    if (!started) ::usleep(10'000);
  }
  std::string problem = "the program did not start";
  if (started) {
    const OpenedProcess opened(pid);
    const posix::UniqueFd exe(::openat(opened.dir.get(), "exe", O_RDONLY | O_CLOEXEC));
    struct stat executable {};
    ProcessView view = opened.view();
    view.executable = exe.get();
    problem = ::fstat(exe.get(), &executable) != 0 ? "no executable"
                                                   : runningCodeProblem(view, executable, false);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return problem;
}

// A root on an overlay (a container, a throwaway root): the maps of a process name its files by
// another device than stat of their paths gives. The files of root's
// overlay are its files all the same; a user's file mounted over a library's path in the user's
// own namespace is still not.
TEST(RunningCode, TrustsCodeFromAnOverlayAndStillNotAFileMountedOverItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string library = std::filesystem::canonical("/usr/lib/x86_64-linux-gnu/libz.so.1");
  const std::string problem = checkedInPrivateNamespace([&]() -> std::string {
    // /mnt: anyone's (1777), holding a root-owned copy of a program as a lower layer, and the
    // layers' upper and work directories on a tmpfs of their own.
    namespace fs = std::filesystem;
    std::error_code error;
    if (::mount("layers", "/mnt", "tmpfs", 0, "mode=1777") != 0) return "no tmpfs";
    fs::create_directories("/mnt/lower", error);
    fs::create_directories("/mnt/merged", error);
    fs::create_directories("/mnt/layers", error);
    if (::mount("layers", "/mnt/layers", "tmpfs", 0, "mode=0755") != 0) return "no tmpfs";
    for (const char* dir :
         {"/mnt/layers/usr", "/mnt/layers/usr-work", "/mnt/layers/bin", "/mnt/layers/bin-work"}) {
      fs::create_directories(dir, error);
    }
    if (!fs::copy_file("/usr/bin/sleep", "/mnt/lower/sleep", error) ||
        !fs::copy_file(library, "/mnt/users-library.so", error)) {
      return "no copies";
    }
    if (::mount("overlay", "/usr", "overlay", 0,
                "lowerdir=/usr,upperdir=/mnt/layers/usr,workdir=/mnt/layers/usr-work") != 0 ||
        ::mount("overlay", "/mnt/merged", "overlay", 0,
                "lowerdir=/mnt/lower,upperdir=/mnt/layers/bin,workdir=/mnt/layers/bin-work") != 0) {
      return "no overlay";
    }
    // That the case is real: the program maps as another file than stat shows.
    const posix::UniqueFd program(::open("/mnt/merged/sleep", O_RDONLY | O_CLOEXEC));
    struct stat status {};
    Mapping mapping;
    if (const auto mapped = mappedIdentity(program.get())) {
      mapping.devMajor = mapped->devMajor;
      mapping.devMinor = mapped->devMinor;
      mapping.inode = mapped->inode;
    }
    if (::fstat(program.get(), &status) != 0 || sameFile(mapping, status)) {
      return "the overlay maps its files as themselves";
    }

    // The program from an overlay in a place anyone may change, with libraries and a preloaded
    // library from an overlay in a trusted place.
    std::string found;
    if (auto plain = judgeStarted("/mnt/merged/sleep", ""); !plain.empty()) {
      found += "plain: " + plain + "; ";
    }
    if (auto preloaded = judgeStarted("/mnt/merged/sleep", library); !preloaded.empty()) {
      found += "preloaded: " + preloaded + "; ";
    }
    // The user's file over the library's path in a namespace of its own.
    const std::string mounted = judgeStarted("/mnt/merged/sleep", library, [&] {
      return ::mount("/mnt/users-library.so", library.c_str(), nullptr, MS_BIND, nullptr) == 0;
    });
    if (mounted != "code from an untrusted file " + library) found += "mounted: " + mounted;
    return found;
  });
  EXPECT_EQ(problem, "");
}

// A process with an absurd number of code mappings is refused without reading them all, by
// either reader; the text reader counts every mapping, code or not.
TEST(RunningCode, RefusesAnAbsurdNumberOfMappings) {
  const std::size_t pages = 2 * kMaxMappings + 2;
  void* area = ::mmap(nullptr, pages * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // Every other page executable: neighbours of different protections are separate mappings.
  for (std::size_t i = 0; i < pages; i += 2) {
    ::mprotect(static_cast<char*>(area) + i * 4096, 4096, PROT_READ | PROT_EXEC);
  }
  const OpenedProcess self(::getpid());
  EXPECT_EQ(readCodeMappingsText(self.maps.get()).problem, "peer has too many mappings");
  if (auto queried = queryCodeMappings(self.maps.get())) {
    EXPECT_EQ(queried->problem, "peer has too many mappings");
  }
  ::munmap(area, pages * 4096);
  EXPECT_EQ(readCodeMappings(self.maps.get()).problem, "");
}

}  // namespace
}  // namespace security
