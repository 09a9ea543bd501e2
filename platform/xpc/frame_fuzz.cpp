// libFuzzer entry: the frame decoder must be safe on arbitrary bytes, and a frame it accepts
// must encode back to the same bytes.
#include <cstdlib>

#include "platform/xpc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = xpc::decodeFrame({data, size});
  if (!message || message->kind != xpc::Kind::kCall) return 0;
  const auto again = xpc::encodeCall(message->serial, message->op, message->values);
  if (!again || *again != xpc::Frame(data, data + size)) std::abort();
  return 0;
}
