// proof_client: a signed client of the daemon for its end-to-end proofs and benchmarks. It is
// signed with the identifier clients must carry, so the daemon admits it.
//
//   proof_client load CONNECTIONS SECONDS SEED   many connections, random calls, all checked
//   proof_client traffic CONNECTIONS SEED        hold/release until SIGTERM, reconnecting
//   proof_client session|hold                    one ping (or hold), then the connection kept
//                                                open until standard input ends
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/daemon-proof/frame_socket.h"
#include "tests/daemon-proof/modes.h"

namespace proof {

int runSession(bool hold) {
  FrameSocket socket;
  std::optional<bool> answer;
  const bool sent =
      hold ? socket.call(1, Op::kSetSleepDisabled, {true}) : socket.call(1, Op::kPing, {});
  if (socket.open() && sent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{socket.fd(), POLLIN, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      const bool alive = socket.receive([&](const xpc::Message& m) {
        if (m.kind == xpc::Kind::kReply && !m.values.empty()) answer = std::get<bool>(m.values[0]);
      });
      if (!alive) break;
    }
  }
  if (!answer) {
    std::printf("refused\n");
    return 3;
  }
  std::printf("%s %d\n", hold ? "hold" : "ping", *answer ? 1 : 0);
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace proof

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 5) {
    return proof::runLoad(std::strtoul(argv[2], nullptr, 10), std::strtod(argv[3], nullptr),
                          static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  }
  if (mode == "traffic" && argc == 4) {
    return proof::runTraffic(std::strtoul(argv[2], nullptr, 10),
                             static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  }
  if ((mode == "session" || mode == "hold") && argc == 2) return proof::runSession(mode == "hold");
  std::fprintf(stderr,
               "usage: proof_client load N SECONDS SEED | traffic N SEED | session | hold\n");
  return 2;
}
