// A client for the daemon's process tests that misbehaves on purpose: it holds sleep disabled
// like sleepctl, then writes the bytes given in hexadecimal as they are, and reports whether the
// daemon closed the connection.
//
//   daemon_raw_client HEX     prints "hold 0|1", then "closed" (exit 0) or "open" (exit 1);
//                             exit 3 when the hold got no reply, 2 for bad usage.
// Single-threaded.
#include <cstdio>
#include <string>

#include "platform/xpc/client.h"
#include "sleephelper/session.h"

namespace {

using namespace std::chrono_literals;

bool parseHex(const std::string& text, xpc::Frame& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  xpc::Frame bytes;
  if (argc != 2 || !parseHex(argv[1], bytes)) {
    std::fprintf(stderr, "usage: daemon_raw_client HEX\n");
    return 2;
  }
  auto connection = xpc::ClientConnection::connectToService(sleephelper::kServiceName);
  const auto hold = connection->call(
      static_cast<std::uint16_t>(sleephelper::SleepHelperOp::kSetSleepDisabled), {true}, 10s);
  if (hold.status != xpc::CallResult::Status::kReplied) return 3;
  std::printf("hold %d\n", std::get<bool>(hold.values.at(0)) ? 1 : 0);
  const bool closed = connection->sendRawAndAwaitClose(bytes, 10s);
  std::printf("%s\n", closed ? "closed" : "open");
  return closed ? 0 : 1;
}
