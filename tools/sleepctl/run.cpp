// `sleepctl run`; see run.h. The signal handler only forwards; everything else is on the main
// thread, apart from the state callback, which runs on the client library's thread and only
// writes a line.
#include "tools/sleepctl/run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

extern char** environ;

namespace sleepctl {
namespace {

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kExitNoHold = 3;
constexpr int kExitNotStarted = 127;

std::atomic<pid_t> gChild{0};

// Passes a signal sent to us on to the command. A terminal's Ctrl-C already reached the whole
// foreground process group, the command included, so signals from the kernel are not sent twice.
void forward(int number, siginfo_t* info, void*) {
  const pid_t child = gChild.load();
  // A command that has ended already needs no signal.
  if (child > 0 && info->si_code != SI_KERNEL) std::ignore = ::kill(child, number);
}

void reportState(void*, sleephold_state state, sleephold_error error) {
  if (state == SLEEPHOLD_STATE_HELD) {
    std::fprintf(stderr, "sleepctl: sleep held off again\n");
  } else if (state != SLEEPHOLD_STATE_RELEASED) {
    std::fprintf(stderr, "sleepctl: hold %s: %s\n", sleephold_state_name(state),
                 sleephold_strerror(error));
  }
}

int statusOf(int wait) {
  if (WIFEXITED(wait)) return WEXITSTATUS(wait);
  if (WIFSIGNALED(wait)) return 128 + WTERMSIG(wait);
  return kExitNotStarted;
}

// Starts `command` with the signal mask and dispositions it would have had without us.
pid_t spawn(const std::vector<std::string>& command, const sigset_t& originalMask) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : kForwarded) sigaddset(&defaults, number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &originalMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the library's thread never calls strerror.
    std::fprintf(stderr, "sleepctl: %s: %s\n", argv[0], std::strerror(error));
    return -1;
  }
  return pid;
}

}  // namespace

int runHolding(sleephold* handle, const std::vector<std::string>& command) {
  if (const int error = sleephold_hold(handle, 0); error != SLEEPHOLD_OK) {
    std::fprintf(stderr, "sleepctl: hold: %s\n", sleephold_strerror(error));
    return kExitNoHold;
  }
  // Fails only on the library's own thread, which this is not.
  std::ignore = sleephold_set_state_callback(handle, reportState, nullptr);

  // The forwarding handlers are in place before the command exists: a signal in between is held
  // back by the mask and delivered (and forwarded) once the child's pid is known.
  sigset_t forwarded;
  sigset_t original;
  sigemptyset(&forwarded);
  for (int number : kForwarded) sigaddset(&forwarded, number);
  pthread_sigmask(SIG_BLOCK, &forwarded, &original);
  struct sigaction action {};
  action.sa_sigaction = forward;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kForwarded) sigaction(number, &action, nullptr);

  const pid_t child = spawn(command, original);
  gChild.store(child);
  pthread_sigmask(SIG_SETMASK, &original, nullptr);
  int status = kExitNotStarted;
  if (child > 0) {
    int wait = 0;
    while (::waitpid(child, &wait, 0) < 0 && errno == EINTR) {
    }
    status = statusOf(wait);
  }
  gChild.store(0);
  // The command's status is what counts; the hold ends with the process in any case.
  std::ignore = sleephold_set_state_callback(handle, nullptr, nullptr);
  std::ignore = sleephold_release(handle, nullptr, 0);
  return status;
}

}  // namespace sleepctl
