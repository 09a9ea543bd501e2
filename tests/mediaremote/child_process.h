// A child process for tests: started with fork and exec, standard input and output on pipes,
// its output collected line by line without blocking, and always stopped by its pid (SIGKILL in
// the destructor if it still runs; it also dies with the test process). Used from the test's
// main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line);  // writes line + "\n" to its standard input
  void closeInput();
  // Reads whatever output is ready into lines(); never blocks.
  void pump();
  const std::vector<std::string>& lines() const { return lines_; }
  // Runs the main queue until the child printed `line` (counting from line `from`) or `limit`
  // passed; returns the index of the line, or -1.
  int waitForLine(const std::string& line, std::size_t from = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Runs the main queue until the child exited or `limit` passed; returns whether it exited.
  bool waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends `signal` to the child's pid.
  void signal(int signal);

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_;
  int input_;
  int output_;
  bool exited_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
