// Hold and release traffic that survives the daemon being killed: every connection reconnects
// as soon as it can and carries on. Used while a test kills and restarts the daemon; it checks
// nothing itself. One thread.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "tests/daemon-proof/frame_socket.h"
#include "tests/daemon-proof/modes.h"

namespace proof {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t gStop = 0;

struct Client {
  std::unique_ptr<FrameSocket> socket;
  bool waiting = false;
  bool holding = false;
  Clock::time_point nextAt{};
};

}  // namespace

int runTraffic(std::size_t n, unsigned seed) {
  std::signal(SIGTERM, [](int) { gStop = 1; });
  std::mt19937 random(seed);
  std::vector<Client> clients(n);
  std::uint64_t answers = 0;
  std::uint64_t connects = 0;
  std::uint32_t serial = 1;
  while (gStop == 0) {
    const auto current = Clock::now();
    std::vector<pollfd> fds;
    for (Client& c : clients) {
      if (!c.socket && current >= c.nextAt) {
        c.socket = std::make_unique<FrameSocket>();
        c.waiting = false;
        c.holding = false;
        if (!c.socket->open()) {
          c.socket.reset();
          c.nextAt = current + std::chrono::milliseconds(2);
        } else {
          ++connects;
        }
      }
      if (c.socket && !c.waiting && current >= c.nextAt) {
        // Mostly alternate, sometimes hold again or release without holding.
        const bool disable = (random() % 4 == 0) ? c.holding : !c.holding;
        c.waiting = c.socket->call(serial++, Op::kSetSleepDisabled, {disable});
        c.holding = disable;
      }
      fds.push_back({c.socket ? c.socket->fd() : -1, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 1) <= 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      Client& c = clients[i];
      if (fds[i].revents == 0 || !c.socket) continue;
      const bool alive = c.socket->receive([&](const xpc::Message&) {
        ++answers;
        c.waiting = false;
        // Short holds and longer pauses, so that often nobody holds and the release of the
        // last holder (the restore path) comes up as often as the first hold.
        const unsigned pauseMicros = c.holding ? 5000 : 30000;
        c.nextAt = Clock::now() + std::chrono::microseconds(random() % pauseMicros);
      });
      if (!alive) {
        c.socket.reset();
        c.nextAt = Clock::now() + std::chrono::milliseconds(1);
      }
    }
  }
  std::printf("answers %llu connects %llu\n", static_cast<unsigned long long>(answers),
              static_cast<unsigned long long>(connects));
  return 0;
}

}  // namespace proof
