// daemon-bench: the client side of the daemon's benchmarks. Signed as the application, so the
// daemon admits it. Prints figures as "name value" lines for run.py to tabulate.
//
//   daemon-bench ping N         N pings through the daemon, one at a time: median and p99 (µs)
//   daemon-bench pingpong N     the same frames between two processes over a socket pair
//   daemon-bench relay N        the same again, the answering process handing each request from
//                               its reading thread to a second thread that answers
//   daemon-bench first-reply    connect, ping, first answer: the time it took (µs)
//   daemon-bench sessions N     N connections, each pinged once; "ready", then kept open until
//                               standard input ends
//   daemon-bench holds N        N holds, each released at once, on one connection: median and p99
//                               of the hold and of the release (µs); each changes the sleep
//                               setting, so each pays for the marker and the sleep drop-in
//   daemon-bench store N        the power settings store alone, in this process: N times
//                               SleepDisabled on then off, each with its read-back (µs). Writes
//                               the production drop-in: only inside the benchmark's namespace
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/iokit/power_store.h"
#include "platform/xpc/client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "com.kvr.vantorel.sleephelper";
constexpr std::uint16_t kSetSleepDisabled = 0;
constexpr std::uint16_t kPing = 1;
constexpr int kWarmUp = 1000;
constexpr int kHoldWarmUp = 20;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void printPercentiles(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%s_median_us %.2f\n%s_p99_us %.2f\n", name, samples[samples.size() / 2], name,
              samples[samples.size() * 99 / 100]);
}

int pingThroughDaemon(int n) {
  auto connection = xpc::ClientConnection::connectToService(kService);
  std::vector<double> samples;
  for (int i = 0; i < kWarmUp + n; ++i) {
    const auto start = Clock::now();
    const auto result = connection->call(kPing, {});
    const auto end = Clock::now();
    if (result.status != xpc::CallResult::Status::kReplied) {
      std::fprintf(stderr, "ping failed: %s\n", xpc::describe(result.status));
      return 1;
    }
    if (i >= kWarmUp) samples.push_back(micros(end - start));
  }
  printPercentiles("daemon_ping", samples);
  return 0;
}

bool exchange(int fd, const std::vector<std::uint8_t>& out, std::size_t inSize) {
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
  std::uint8_t buffer[64];
  std::size_t got = 0;
  while (got < inSize) {
    const ssize_t n = read(fd, buffer + got, inSize - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The answering side of the plain ping-pong: one thread reads each request and answers it.
void answerDirectly(int fd, std::size_t requestSize, const std::vector<std::uint8_t>& answer) {
  while (exchange(fd, {}, requestSize) && exchange(fd, answer, 0)) {
  }
}

// The answering side with the one hand-off the daemon must make (from the thread that reads
// calls to the queue that owns the state): the reading thread passes each request over an
// eventfd to a second thread, which answers.
void answerThroughHandOff(int fd, std::size_t requestSize,
                          const std::vector<std::uint8_t>& answer) {
  const int handOff = eventfd(0, EFD_CLOEXEC);
  std::thread answerer([&] {
    std::uint64_t count = 0;
    while (read(handOff, &count, sizeof count) == sizeof count) {
      for (; count > 0; --count) {
        if (!exchange(fd, answer, 0)) return;
      }
    }
  });
  answerer.detach();  // the process ends with _exit() below
  const std::uint64_t one = 1;
  while (exchange(fd, {}, requestSize) && write(handOff, &one, sizeof one) == sizeof one) {
  }
}

// The floors: the same request and answer frames between two processes, nothing in between but
// the answering side.
int pingPong(int n, bool handOff) {
  const auto request = *xpc::encodeCall(1, kPing, {});
  const auto answer = *xpc::encodeReply(1, {true});
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    if (handOff) {
      answerThroughHandOff(pair[1], request.size(), answer);
    } else {
      answerDirectly(pair[1], request.size(), answer);
    }
    _exit(0);
  }
  close(pair[1]);
  std::vector<double> samples;
  for (int i = 0; i < kWarmUp + n; ++i) {
    const auto start = Clock::now();
    if (!exchange(pair[0], request, answer.size())) return 1;
    if (i >= kWarmUp) samples.push_back(micros(Clock::now() - start));
  }
  close(pair[0]);
  waitpid(child, nullptr, 0);
  printPercentiles(handOff ? "socket_relay" : "socket_pingpong", samples);
  return 0;
}

int firstReply() {
  const auto start = Clock::now();
  auto connection = xpc::ClientConnection::connectToService(kService);
  const auto result = connection->call(kPing, {}, std::chrono::seconds(10));
  const auto end = Clock::now();
  if (result.status != xpc::CallResult::Status::kReplied) return 1;
  std::printf("first_reply_us %.1f\n", micros(end - start));
  return 0;
}

int holdSessions(int n) {
  std::vector<std::unique_ptr<xpc::ClientConnection>> sessions;
  for (int i = 0; i < n; ++i) {
    sessions.push_back(xpc::ClientConnection::connectToService(kService));
    if (sessions.back()->call(kPing, {}).status != xpc::CallResult::Status::kReplied) return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// One call of setSleepDisabled; its duration (µs), or a negative value when it was not answered
// with success.
double timedSetSleepDisabled(xpc::ClientConnection& connection, bool disable) {
  const auto start = Clock::now();
  const auto result = connection.call(kSetSleepDisabled, {disable});
  const auto end = Clock::now();
  const bool ok = result.status == xpc::CallResult::Status::kReplied && !result.values.empty() &&
                  std::get<bool>(result.values[0]);
  return ok ? micros(end - start) : -1;
}

// Times `change(true)` then `change(false)`, kHoldWarmUp times unrecorded and then `n` times,
// and prints the two series as `onName` and `offName`. Fails when a change reports failure.
int timeOnAndOff(int n, const std::function<double(bool)>& change, const char* onName,
                 const char* offName) {
  std::vector<double> ons;
  std::vector<double> offs;
  for (int i = 0; i < kHoldWarmUp + n; ++i) {
    const double on = change(true);
    const double off = change(false);
    if (on < 0 || off < 0) {
      std::fprintf(stderr, "%s or %s failed\n", onName, offName);
      return 1;
    }
    if (i < kHoldWarmUp) continue;
    ons.push_back(on);
    offs.push_back(off);
  }
  printPercentiles(onName, ons);
  printPercentiles(offName, offs);
  return 0;
}

int holdAndRelease(int n) {
  auto connection = xpc::ClientConnection::connectToService(kService);
  return timeOnAndOff(
      n, [&](bool disable) { return timedSetSleepDisabled(*connection, disable); }, "daemon_hold",
      "daemon_release");
}

// What the daemon's store does for one change, without the daemon: the setting written, then read
// back. Its duration (µs), or a negative value when the setting did not read back as written.
double timedStoreChange(bool disable) {
  const auto start = Clock::now();
  const bool written = iokit::writePowerSetting(iokit::kSleepDisabledKey, disable).ok;
  const iokit::ReadResult read = iokit::readPowerSettings();
  const auto end = Clock::now();
  const bool ok = written && read.settings &&
                  read.settings->at(iokit::kSleepDisabledKey).boolean() != nullptr &&
                  *read.settings->at(iokit::kSleepDisabledKey).boolean() == disable;
  return ok ? micros(end - start) : -1;
}

int storeAlone(int n) {
  return timeOnAndOff(n, timedStoreChange, "store_on", "store_off");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "ping" && n > 0) return pingThroughDaemon(n);
  if (mode == "pingpong" && n > 0) return pingPong(n, false);
  if (mode == "relay" && n > 0) return pingPong(n, true);
  if (mode == "first-reply") return firstReply();
  if (mode == "holds" && n > 0) return holdAndRelease(n);
  if (mode == "store" && n > 0) return storeAlone(n);
  if (mode == "sessions" && n > 0) return holdSessions(n);
  std::fprintf(stderr,
               "usage: daemon-bench ping N | pingpong N | relay N | first-reply | sessions N | "
               "holds N | store N\n");
  return 2;
}
