// libFuzzer entry: the frame decoder must be safe on arbitrary bytes, and every frame it accepts
// must encode back to exactly the same bytes (the format has one spelling per message).
#include <cstdlib>

#include "platform/xpc/wire.h"

namespace {

std::optional<xpc::Frame> reencode(const xpc::Message& message) {
  switch (message.kind) {
    case xpc::Kind::kCall:
      return xpc::encodeCall(message.serial, message.op, message.values);
    case xpc::Kind::kReply:
      return xpc::encodeReply(message.serial, message.values);
    case xpc::Kind::kError:
      return xpc::encodeError(message.serial, message.error);
    case xpc::Kind::kHello:
      return xpc::encodeHello(message.nonce);
  }
  return std::nullopt;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): libFuzzer looks this name up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = xpc::decodeFrame({data, size});
  if (!message) return 0;
  const auto again = reencode(*message);
  if (!again || *again != xpc::Frame(data, data + size)) std::abort();
  return 0;
}
