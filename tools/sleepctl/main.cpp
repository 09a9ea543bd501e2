// sleepctl: talks to the sleep daemon over its service socket. Runs its arguments in order on
// one connection and prints one line per reply:
//
//   hold | release | ping     -> "hold 1", "release 0", "ping 1"   (the reply as 0 or 1)
//   status                    -> "status 1 1"                       (the setting, the text)
//                                "holders 1"                        then who holds:
//                                "holder 812 alice 2026-12-17T07:40:12+0000 /usr/bin/app"
//   wait=SECONDS              -> keeps the connection open that long, prints nothing
//
// Exit status: 0 when every reply came; 3 when the connection was refused, ended or timed out
// before a reply (refusals by code signature look exactly like that); 2 for bad usage.
// Single-threaded.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/client.h"
#include "sleephelper/protocol.h"
#include "tools/sleepctl/commands.h"
#include "tools/sleepctl/holders.h"

namespace {

using sleepctl::Action;
using sleephelper::SleepHelperOp;

constexpr int kExitUsage = 2;
constexpr int kExitNoReply = 3;

int usage() {
  std::fprintf(stderr, "usage: sleepctl {hold|release|ping|status|wait=SECONDS}...\n");
  return kExitUsage;
}

// The call of one step, as operation and arguments.
std::pair<SleepHelperOp, xpc::Values> callOf(Action action) {
  switch (action) {
    case Action::kHold:
      return {SleepHelperOp::kSetSleepDisabled, {true}};
    case Action::kRelease:
      return {SleepHelperOp::kSetSleepDisabled, {false}};
    case Action::kStatus:
      return {SleepHelperOp::kStatus, {}};
    default:
      return {SleepHelperOp::kPing, {}};
  }
}

void printReply(Action action, const xpc::Values& values) {
  std::string line = sleepctl::nameOf(action);
  for (const xpc::Value& value : values) {
    if (const bool* b = std::get_if<bool>(&value)) {
      line += *b ? " 1" : " 0";
    } else {
      line += " " + std::get<std::string>(value);
    }
  }
  std::printf("%s\n", line.c_str());
  // Whoever reads our output learns of each reply as it comes.
  std::fflush(stdout);
}

// The holders after a status: who holds, pid, user, since when and which program.
bool printHolders(xpc::ClientConnection& connection) {
  const auto result = connection.call(static_cast<std::uint16_t>(SleepHelperOp::kHolders), {});
  const std::string* text =
      result.values.size() == 1 ? std::get_if<std::string>(&result.values[0]) : nullptr;
  if (result.status != xpc::CallResult::Status::kReplied || text == nullptr) {
    std::fprintf(stderr, "sleepctl: holders: %s\n", xpc::describe(result.status));
    return false;
  }
  for (const std::string& line :
       sleepctl::holderLines(*text, sleepctl::systemUserName, sleepctl::localTimeText)) {
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return true;
}

// Runs one step; false when its reply did not come.
bool run(xpc::ClientConnection& connection, const sleepctl::Step& step) {
  if (step.action == Action::kWait) {
    std::this_thread::sleep_for(step.wait);
    return true;
  }
  const auto [op, args] = callOf(step.action);
  const auto result = connection.call(static_cast<std::uint16_t>(op), args);
  if (result.status != xpc::CallResult::Status::kReplied) {
    std::fprintf(stderr, "sleepctl: %s: %s\n", sleepctl::nameOf(step.action),
                 xpc::describe(result.status));
    return false;
  }
  printReply(step.action, result.values);
  return step.action != Action::kStatus || printHolders(connection);
}

}  // namespace

int main(int argc, char** argv) {
  const auto steps = sleepctl::parseSteps(std::vector<std::string>(argv + 1, argv + argc));
  if (!steps) return usage();
  auto connection = xpc::ClientConnection::connectToService(sleephelper::kServiceName);
  if (!connection->connected()) {
    std::fprintf(stderr, "sleepctl: cannot connect to %s\n", sleephelper::kServiceName);
    return kExitNoReply;
  }
  for (const auto& step : *steps) {
    if (!run(*connection, step)) return kExitNoReply;
  }
  return 0;
}
