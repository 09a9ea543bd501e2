// Tests of the system log: what reaches standard error, and in-process capture.
#include "platform/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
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

}  // namespace
