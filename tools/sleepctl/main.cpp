// sleepctl: the sleep service's client on the command line, built on the client library
// (vantorel/sleephold.h) like any application. Two forms:
//
//   sleepctl STEP...                 runs the steps in order on one connection, one line per reply:
//     hold | release | ping          -> "hold 1", "release 0", "ping 1"   (the reply as 0 or 1)
//     status                         -> "status 1 1"                      (the setting, the text)
//                                       "holders 1"                       then who holds:
//                                       "holder 812 alice 2026-12-17T07:40:12+0000 /usr/bin/app"
//     wait=SECONDS                   -> keeps the connection (and any hold) that long
//   sleepctl run [--] COMMAND [ARG...]
//                                    holds sleep off while COMMAND runs, passes SIGINT, SIGTERM
//                                    and SIGHUP on to it, releases when it ends and exits with its
//                                    status (128 + N when signal N ended it)
//
// Exit status of the steps: 0 when every reply came; 3 when the service could not be reached,
// refused this program (not admitted), dropped the connection or did not answer in time;
// 2 for bad usage. `run` exits 3 without starting COMMAND when the hold cannot be established.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/sleepctl/commands.h"
#include "tools/sleepctl/holders.h"
#include "tools/sleepctl/run.h"
#include "vantorel/sleephold.h"

namespace {

using sleepctl::Action;

constexpr int kExitUsage = 2;
constexpr int kExitNoReply = 3;

int usage() {
  std::fprintf(stderr,
               "usage: sleepctl {hold|release|ping|status|wait=SECONDS}...\n"
               "       sleepctl run [--] COMMAND [ARG...]\n");
  return kExitUsage;
}

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Whoever reads our output learns of each reply as it comes.
  std::fflush(stdout);
}

// The holders after a status: who holds, pid, user, since when and which program.
bool printHolders(sleephold* handle) {
  char list[4096];
  if (const int error = sleephold_holders(handle, list, sizeof list, 0); error != SLEEPHOLD_OK) {
    std::fprintf(stderr, "sleepctl: holders: %s\n", sleephold_strerror(error));
    return false;
  }
  for (const std::string& line :
       sleepctl::holderLines(list, sleepctl::systemUserName, sleepctl::localTimeText)) {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return true;
}

// Runs one step; false when its reply did not come.
bool run(sleephold* handle, const sleepctl::Step& step) {
  const std::string name = sleepctl::nameOf(step.action);
  int value = 0;
  int error = SLEEPHOLD_OK;
  char text[256] = "";
  switch (step.action) {
    case Action::kWait:
      std::this_thread::sleep_for(step.wait);
      return true;
    case Action::kHold:
      // The service keeps a hold it could not put into effect: "hold 0".
      error = sleephold_hold(handle, 0);
      value = error == SLEEPHOLD_OK;
      if (error == SLEEPHOLD_ERR_NOT_DISABLED) error = SLEEPHOLD_OK;
      break;
    case Action::kRelease:
      error = sleephold_release(handle, &value, 0);
      value = !value;  // the service's answer: whether sleep is no longer disabled
      break;
    case Action::kPing:
      error = sleephold_ping(handle, &value, 0);
      break;
    case Action::kStatus:
      error = sleephold_status(handle, &value, text, sizeof text, 0);
      break;
  }
  if (error != SLEEPHOLD_OK) {
    std::fprintf(stderr, "sleepctl: %s: %s\n", name.c_str(), sleephold_strerror(error));
    return false;
  }
  std::string line = name + (value ? " 1" : " 0");
  if (step.action == Action::kStatus) line += std::string(" ") + text;
  printLine(line);
  return step.action != Action::kStatus || printHolders(handle);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto command = sleepctl::parseRun(args);
  const auto steps = command ? std::nullopt : sleepctl::parseSteps(args);
  if (!command && !steps) return usage();

  sleephold* handle = nullptr;
  if (const int error = sleephold_connect(&handle, 0); error != SLEEPHOLD_OK) {
    std::fprintf(stderr, "sleepctl: cannot connect to the sleep service: %s\n",
                 sleephold_strerror(error));
    return kExitNoReply;
  }
  int status = 0;
  if (command) {
    status = sleepctl::runHolding(handle, *command);
  } else {
    for (const auto& step : *steps) {
      if (!run(handle, step)) {
        status = kExitNoReply;
        break;
      }
    }
  }
  sleephold_close(handle);
  return status;
}
