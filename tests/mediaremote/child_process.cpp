// Spawning and supervising test children. Test main thread only.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tuple>

#include "platform/dispatch/queue.h"
#include "platform/posix/file_io.h"

extern char** environ;

namespace testing_support {

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The child dies with the test process, so
    // a test that crashes leaves no bus daemon or player behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return nullptr;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, in[1], out[0]));
}

ChildProcess::~ChildProcess() {
  if (input_ >= 0) close(input_);
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);  // SIGKILL cannot be ignored, so this wait ends
  }
  close(output_);
}

void ChildProcess::send(const std::string& line) {
  // A child that has stopped reading shows in the lines it does not write.
  if (input_ >= 0) std::ignore = posix::writeAll(input_, line + "\n");
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ChildProcess::pump() {
  // Everything the non-blocking pipe holds now: the read ends at EAGAIN (or the end), keeping what
  // came before it.
  std::ignore = posix::readToEnd(output_, partial_);
  for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
}

int ChildProcess::waitForLine(const std::string& line, std::size_t from,
                              std::chrono::milliseconds limit) {
  int found = -1;
  dispatch::runMainUntil(
      [&] {
        pump();
        for (std::size_t i = from; i < lines_.size() && found < 0; ++i)
          if (lines_[i] == line) found = static_cast<int>(i);
        return found >= 0;
      },
      limit);
  return found;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  dispatch::runMainUntil(
      [&] {
        pump();
        if (!exited_ && waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
        return exited_;
      },
      limit);
  return exited_;
}

void ChildProcess::signal(int signal) {
  if (!exited_) kill(pid_, signal);
}

}  // namespace testing_support
