// A client for the daemon's process tests that misbehaves on purpose: it holds sleep disabled
// like sleepctl, then writes the bytes given in hexadecimal as they are, and reports whether the
// daemon closed the connection.
//
//   daemon_raw_client HEX     prints "hold 0|1", then "closed" (exit 0) or "open" (exit 1);
//                             exit 3 when the hold got no reply, 2 for bad usage.
//   daemon_raw_client connections N
//                             opens N connections one after another, prints "connected K" for
//                             the K the daemon admitted, keeps them until standard input ends.
//   daemon_raw_client dumpable
//                             undoes its hardened runtime (dumpable again, as a copy built
//                             without it would be), then connects: prints "admitted" (exit 0)
//                             or "refused" (exit 3).
//   daemon_raw_client exec-after-admission PROGRAM ARGS...
//                             connects and is admitted, then execs PROGRAM with the connection
//                             kept open as descriptor 3 (same process, other code).
// Single-threaded.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/hex.h"
#include "platform/xpc/client.h"
#include "sleephelper/protocol.h"

namespace {

using namespace std::chrono_literals;

// The bytes the hexadecimal `text` spells; nothing when it spells none.
std::optional<xpc::Frame> bytesOfHex(std::string_view text) {
  xpc::Frame bytes(text.size() / 2);
  if (!foundation::fromHex(text, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

// Opens `count` connections and keeps those admitted until standard input ends.
int holdConnections(int count) {
  std::vector<std::unique_ptr<xpc::ClientConnection>> connections;
  for (int i = 0; i < count; ++i) {
    auto connection = xpc::ClientConnection::connectToService(sleephelper::kServiceName);
    if (connection->connected()) connections.push_back(std::move(connection));
  }
  std::printf("connected %zu\n", connections.size());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

// A runtime-signed program that any process of its user could reach into.
int connectDumpable() {
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const bool admitted =
      xpc::ClientConnection::connectToService(sleephelper::kServiceName)->connected();
  std::printf("%s\n", admitted ? "admitted" : "refused");
  return admitted ? 0 : 3;
}

// An admitted process that turns into other code and keeps its connection.
int execAfterAdmission(char** argv) {
  auto connection = xpc::ClientConnection::connectToService(sleephelper::kServiceName);
  if (!connection->connected()) return 3;
  if (connection->nativeHandle() != 3 && ::dup2(connection->nativeHandle(), 3) != 3) return 1;
  if (::fcntl(3, F_SETFD, 0) != 0) return 1;  // kept across the exec
  ::execv(argv[0], argv);
  return 127;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "exec-after-admission") {
    return execAfterAdmission(argv + 2);
  }
  if (argc == 2 && std::string(argv[1]) == "dumpable") return connectDumpable();
  if (argc == 3 && std::string(argv[1]) == "connections")
    return holdConnections(std::stoi(argv[2]));
  const auto bytes = argc == 2 ? bytesOfHex(argv[1]) : std::nullopt;
  if (!bytes) {
    std::fprintf(stderr, "usage: daemon_raw_client HEX\n");
    return 2;
  }
  auto connection = xpc::ClientConnection::connectToService(sleephelper::kServiceName);
  const auto hold = connection->call(
      static_cast<std::uint16_t>(sleephelper::SleepHelperOp::kSetSleepDisabled), {true}, 10s);
  if (hold.status != xpc::CallResult::Status::kReplied) return 3;
  std::printf("hold %d\n", std::get<bool>(hold.values.at(0)) ? 1 : 0);
  const bool closed = connection->sendRawAndAwaitClose(*bytes, 10s);
  std::printf("%s\n", closed ? "closed" : "open");
  return closed ? 0 : 1;
}
