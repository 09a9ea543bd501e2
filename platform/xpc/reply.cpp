// Reply closures: the answer of one call, delivered exactly once. Any thread.
#include "platform/xpc/interface.h"

namespace xpc {

Reply::Reply(std::weak_ptr<ReplySink> sink, std::uint32_t serial, std::string signature)
    : sink_(std::move(sink)), serial_(serial), signature_(std::move(signature)) {}

Reply::~Reply() {
  // A service that drops its reply closure must not leave the caller waiting.
  deliver(encodeError(serial_, ErrorCode::kNoReply));
}

void Reply::send(const Values& values) {
  std::optional<Frame> frame;
  if (signatureOf(values) == signature_) frame = encodeReply(serial_, values);
  deliver(frame ? std::move(*frame) : encodeError(serial_, ErrorCode::kBadReply));
}

void Reply::deliver(Frame frame) {
  {
    std::lock_guard lock(mutex_);
    if (sent_) return;
    sent_ = true;
  }
  if (auto sink = sink_.lock()) sink->deliverReply(std::move(frame));
}

}  // namespace xpc
