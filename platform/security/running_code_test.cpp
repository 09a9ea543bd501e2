// Judging what runs in a process: the parsers of /proc texts and the decisions, from tables, and
// the whole check against this very test process.
#include "platform/security/running_code.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "platform/posix/unique_fd.h"

namespace security {
namespace {

TEST(RunningCode, ParsesSmapsAndStatus) {
  const auto mappings = parseSmaps(
      "55d0c0a00000-55d0c0a10000 r-xp 00001000 08:01 1234                       /usr/bin/x y\n"
      "Size:                 64 kB\n"
      "Anonymous:             4 kB\n"
      "VmFlags: rd ex mr mw me\n"
      "7ffd1c3f0000-7ffd1c3f2000 r-xp 00000000 00:00 0                          [vdso]\n"
      "7f0000000000-7f0000001000 rwxp 00000000 00:00 0 \n");
  ASSERT_TRUE(mappings);
  ASSERT_EQ(mappings->size(), 3u);
  EXPECT_EQ((*mappings)[0].path, "/usr/bin/x y");
  EXPECT_EQ((*mappings)[0].devMajor, 8u);
  EXPECT_EQ((*mappings)[0].inode, 1234u);
  EXPECT_EQ((*mappings)[0].anonymousKb, 4u);
  EXPECT_TRUE((*mappings)[0].executable);
  EXPECT_FALSE((*mappings)[0].writable);
  EXPECT_EQ((*mappings)[1].path, "[vdso]");
  EXPECT_TRUE((*mappings)[2].writable);
  EXPECT_EQ((*mappings)[2].path, "");
  EXPECT_FALSE(parseSmaps("not a mapping\n"));

  EXPECT_EQ(tracerPidOf("Name:\tx\nTracerPid:\t0\nUid:\t0\n"), 0);
  EXPECT_EQ(tracerPidOf("TracerPid:\t4321\n"), 4321);
  EXPECT_FALSE(tracerPidOf("Name:\tx\n"));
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

TEST(RunningCode, JudgesEachExecutableMapping) {
  struct stat executable {};
  executable.st_dev = makedev(8, 1);
  executable.st_ino = 42;
  auto trusted = [](const std::string& path) { return path.starts_with("/usr/lib/"); };
  struct Case {
    const char* what;
    Mapping mapping;
    bool acceptable;
  };
  const Case cases[] = {
      {"data", {true, false, 0, 0, 0, "", 0}, true},
      {"the executable", {false, true, 8, 1, 42, "/home/u/bin/client", 0}, true},
      {"the vDSO", {false, true, 0, 0, 0, "[vdso]", 0}, true},
      {"a trusted library", {false, true, 8, 1, 7, "/usr/lib/libc.so.6", 0}, true},
      {"a user's library", {false, true, 8, 1, 7, "/home/u/evil.so", 0}, false},
      {"anonymous code", {false, true, 0, 0, 0, "", 0}, false},
      {"writable code", {true, true, 8, 1, 7, "/usr/lib/libc.so.6", 0}, false},
      {"code changed in memory", {false, true, 8, 1, 42, "/home/u/bin/client", 4}, false},
      {"a deleted file", {false, true, 8, 1, 7, "/usr/lib/libc.so.6 (deleted)", 0}, false},
      {"a memfd", {false, true, 0, 1, 7, "/memfd:x (deleted)", 0}, false},
      {"another special mapping", {false, true, 0, 0, 0, "[heap]", 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mappingProblem(c.mapping, executable, trusted).empty(), c.acceptable) << c.what;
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
TEST(RunningCode, FindsNothingWrongWithAnUntouchedProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build tree must belong to root";
  const posix::UniqueFd dir(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat executable {};
  ASSERT_EQ(::stat("/proc/self/exe", &executable), 0);
  EXPECT_EQ(namespaceProblem(dir.get()), "");
  EXPECT_EQ(runningCodeProblem(dir.get(), executable, false), "");
  // Running as root, the process is out of every other user's reach even when dumpable.
  EXPECT_EQ(runningCodeProblem(dir.get(), executable, true), "");
}

}  // namespace
}  // namespace security
