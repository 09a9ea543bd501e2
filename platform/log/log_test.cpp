// Tests of the system log: what reaches standard error, and in-process capture.
#include "platform/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Runs `body` with standard error redirected to a temporary file and returns what was written.
template <typename F>
std::string stderrOf(F body) {
  char path[] = "/tmp/log_test.XXXXXX";
  const int file = mkstemp(path);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out(4096, '\0');
  const ssize_t n = pread(file, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(file);
  unlink(path);
  return out;
}

TEST(Log, WritesEachLineToStderrNewlineTerminated) {
  const std::string out = stderrOf([] {
    vtlog::line("SleepHelper: first");
    vtlog::line("100% %s %n");  // never used as a format
  });
  EXPECT_EQ(out, "SleepHelper: first\n100% %s %n\n");
}

TEST(Log, CaptureTakesLinesInsteadOfTheOutputs) {
  std::string out;
  {
    vtlog::Capture capture;
    out = stderrOf([] { vtlog::line("SleepHelper: captured"); });
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"SleepHelper: captured"});
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(stderrOf([] { vtlog::line("after"); }), "after\n");
}

// "DEVICE:INODE" of the file open on `fd`, as systemd writes JOURNAL_STREAM.
std::string streamId(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST(Log, JournalStreamMatchesOnlyTheFileItNames) {
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string id = streamId(file);
  const std::string other = streamId(STDIN_FILENO) == id ? "0:0" : streamId(STDIN_FILENO);
  const std::string trailing = id + "x";
  const struct {
    const char* value;
    bool expected;
  } cases[] = {
      {nullptr, false},       {"", false},        {"garbage", false},
      {"12", false},          {"12:", false},     {trailing.c_str(), false},
      {other.c_str(), false}, {id.c_str(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vtlog::isJournalStream(c.value, file), c.expected) << (c.value ? c.value : "null");
  }
  close(file);
}

TEST(Log, WritesOnlyToStderrWithPriorityWhenItIsTheJournal) {
  const std::string out = stderrOf([] {
    // The environment calls are safe here: this test program runs no other thread meanwhile.
    setenv("JOURNAL_STREAM", streamId(STDERR_FILENO).c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    vtlog::line("SleepHelper: once");
    unsetenv("JOURNAL_STREAM");  // NOLINT(concurrency-mt-unsafe)
  });
  EXPECT_EQ(out, "<5>SleepHelper: once\n");
}

}  // namespace
