// The load run: many connections at once, each doing a random mix of hold, release, ping and
// status with at most one call outstanding, the setting sampled between events, then everyone
// leaving. One thread drives every connection with poll().
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/daemon-proof/load_model.h"
#include "tests/daemon-proof/modes.h"

namespace proof {
namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  std::vector<FrameSocket> sockets;
  LoadModel model;
  std::uint32_t serial = 1;
  std::size_t lost = 0;  // connections the daemon closed

  explicit Run(std::size_t n) : model(n) {
    sockets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) sockets.emplace_back();
  }

  void send(std::size_t i, Op op, bool disable = false) {
    const std::uint32_t s = serial++;
    model.sent(i, s, op, disable);
    if (op == Op::kSetSleepDisabled) {
      sockets[i].call(s, op, {disable});
    } else {
      sockets[i].call(s, op, {});
    }
  }

  // Waits up to `timeout` for whatever arrives and feeds it to the model.
  void pump(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (const FrameSocket& s : sockets) fds.push_back({s.fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (fds[i].revents == 0 || !sockets[i].open()) continue;
      if (!sockets[i].receive([&](const xpc::Message& m) { model.answered(i, m); })) {
        sockets[i].close();
        ++lost;
      }
    }
  }

  bool drain(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (model.outstandingCount() > 0 && lost == 0 && Clock::now() < deadline) {
      pump(std::chrono::milliseconds(10));
    }
    return model.outstandingCount() == 0;
  }
};

Op randomOp(std::mt19937& random, bool& disable) {
  const int pick = static_cast<int>(random() % 4);
  disable = pick == 0;
  return pick <= 1 ? Op::kSetSleepDisabled : pick == 2 ? Op::kPing : Op::kStatus;
}

}  // namespace

int runLoad(std::size_t n, double seconds, unsigned seed) {
  Run run(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!run.sockets[i].open()) {
      std::fprintf(stderr, "connection %zu could not be made\n", i);
      return 1;
    }
  }
  // Everyone says hello first, so every connection is admitted before the mix starts.
  for (std::size_t i = 0; i < n; ++i) run.send(i, Op::kPing);
  const bool admitted = run.drain(std::chrono::seconds(20));
  std::printf("connected %zu admitted %s\n", n, admitted ? "yes" : "no");
  std::fflush(stdout);

  std::mt19937 random(seed);
  std::vector<Clock::time_point> nextAt(n, Clock::now());
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  auto nextSample = Clock::now();
  while (admitted && run.lost == 0 && Clock::now() < end) {
    const auto current = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
      if (!run.model.idle(i) || current < nextAt[i]) continue;
      bool disable = false;
      const Op op = randomOp(random, disable);
      run.send(i, op, disable);
      nextAt[i] = current + std::chrono::microseconds(random() % 2000);
    }
    run.pump(std::chrono::milliseconds(1));
    if (Clock::now() >= nextSample) {
      run.model.sampled(readSetting());
      nextSample = Clock::now() + std::chrono::milliseconds(2);
    }
  }
  const bool drained = run.drain(std::chrono::seconds(20));
  // Anything that arrives now would be a second answer.
  const auto quiet = Clock::now() + std::chrono::milliseconds(300);
  while (run.lost == 0 && Clock::now() < quiet) run.pump(std::chrono::milliseconds(10));
  run.model.sampled(readSetting());

  const auto& failures = run.model.failures();
  std::printf("calls %llu answers %llu samples_on %llu samples_off %llu lost %zu failures %zu\n",
              static_cast<unsigned long long>(run.model.callsSent()),
              static_cast<unsigned long long>(run.model.answers()),
              static_cast<unsigned long long>(run.model.samplesOn()),
              static_cast<unsigned long long>(run.model.samplesOff()), run.lost, failures.size());
  for (const std::string& f : failures) std::printf("failure: %s\n", f.c_str());
  std::fflush(stdout);
  const bool ok = admitted && drained && run.lost == 0 && failures.empty() &&
                  run.model.callsSent() == run.model.answers();
  // Leaving: every connection closes at once when the process ends.
  return ok ? 0 : 1;
}

}  // namespace proof
