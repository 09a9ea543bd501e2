// proof_client: a signed client of the daemon for its end-to-end proofs and benchmarks. It is
// signed with the identifier clients must carry, so the daemon admits it.
//
//   proof_client load CONNECTIONS SECONDS SEED   many connections, random calls, all checked
//   proof_client traffic CONNECTIONS SEED        hold/release until SIGTERM, reconnecting
//   proof_client session|hold                    one ping (or hold), then the connection kept
//                                                open until standard input ends; a line
//                                                "release" on it releases the hold
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tests/daemon-proof/frame_socket.h"
#include "tests/daemon-proof/modes.h"

namespace proof {

// The answer to the call just sent: its boolean, or empty when none came within five seconds.
std::optional<bool> awaitAnswer(FrameSocket& socket) {
  std::optional<bool> answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{socket.fd(), POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const bool alive = socket.receive([&](const xpc::Message& m) {
      if (m.kind == xpc::Kind::kReply && !m.values.empty()) answer = std::get<bool>(m.values[0]);
    });
    if (!alive) break;
  }
  return answer;
}

int runSession(bool hold) {
  FrameSocket socket;
  const bool sent =
      hold ? socket.call(1, Op::kSetSleepDisabled, {true}) : socket.call(1, Op::kPing, {});
  const std::optional<bool> answer = socket.open() && sent ? awaitAnswer(socket) : std::nullopt;
  if (!answer) {
    std::printf("refused\n");
    return 3;
  }
  std::printf("%s %d\n", hold ? "hold" : "ping", *answer ? 1 : 0);
  std::fflush(stdout);
  // Each "release" line releases the hold and prints the answer; end of input disconnects.
  std::uint32_t serial = 2;
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (std::string_view(line) != "release\n") continue;
    const bool released = socket.call(serial++, Op::kSetSleepDisabled, {false});
    const std::optional<bool> disabled = released ? awaitAnswer(socket) : std::nullopt;
    std::printf("release %s\n", disabled ? (*disabled ? "1" : "0") : "refused");
    std::fflush(stdout);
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
