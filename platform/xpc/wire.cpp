// Frame encoding and decoding; see wire.h for the format. Pure functions.
#include "platform/xpc/wire.h"

namespace xpc {
namespace {

constexpr std::uint8_t kTagBool = 1;
constexpr std::uint8_t kTagString = 2;

// start() has to come first, since finish() fills in the four header bytes it reserves, and
// finish() ends the object's use because it moves the buffer out.
class Writer {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }

  // Writes the payload length into the header that start() reserved.
  std::optional<Frame> finish() {
    // The subtraction relies on start() having put kHeaderSize bytes in the buffer; without them
    // it would wrap around.
    const std::size_t length = bytes_.size() - kHeaderSize;
    if (length > kMaxPayload) return std::nullopt;
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
      // The highest byte goes first: a payload of 4092 (0x0ffc) gives 00 00 0f fc, with shifts of
      // 24, 16, 8 and 0.
      bytes_[i] = static_cast<std::uint8_t>(length >> (8 * (kHeaderSize - 1 - i)));
    }
    return std::move(bytes_);
  }

  void start(Kind kind, std::uint32_t serial) {
    bytes_.assign(kHeaderSize, 0);
    u8(static_cast<std::uint8_t>(kind));
    u32(serial);
  }

  bool values(const Values& values) {
    if (values.size() > kMaxValues) return false;
    for (const Value& value : values) {
      if (const bool* b = std::get_if<bool>(&value)) {
        u8(kTagBool);
        u8(*b ? 1 : 0);
      } else {
        const std::string& s = std::get<std::string>(value);
        // This keeps the cast to 16 bits below from cutting the size, as kMaxPayload is 4092. It
        // doesn't prove that the frame fits; finish() checks the total.
        if (s.size() > kMaxPayload) return false;
        u8(kTagString);
        u16(static_cast<std::uint16_t>(s.size()));
        text(s);
      }
    }
    return true;
  }

 private:
  Frame bytes_;
};

// A cursor over bytes owned by the caller. A failed multi-byte read may already have consumed some
// of them, so the decoders give up on the first failure instead of trying again.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool atEnd() const { return pos_ == bytes_.size(); }
  std::optional<std::uint8_t> u8() {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (bytes_.size() - pos_ < 1) return std::nullopt;
    return bytes_[pos_++];
  }
  std::optional<std::uint16_t> u16() {
    // The second byte is read only if the first was there, so testing lo alone covers both.
    auto hi = u8(), lo = hi ? u8() : std::nullopt;
    if (!lo) return std::nullopt;
    return static_cast<std::uint16_t>(*hi << 8 | *lo);
  }
  std::optional<std::uint32_t> u32() {
    auto hi = u16(), lo = hi ? u16() : std::nullopt;
    if (!lo) return std::nullopt;
    // The high half is widened before the shift; as a promoted int, a value of 0x8000 or more
    // would be shifted into the sign bit.
    return static_cast<std::uint32_t>(*hi) << 16 | *lo;
  }
  std::optional<std::string> text(std::size_t n) {
    // Comparing with what remains, rather than adding n to pos_, leaves no sum that could
    // overflow.
    if (bytes_.size() - pos_ < n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::optional<Value> readValue(Reader& in) {
  const auto tag = in.u8();
  // An empty optional equals no tag, so a missing tag falls through to the final return just as an
  // unknown one does.
  if (tag == kTagBool) {
    const auto b = in.u8();
    if (!b || *b > 1) return std::nullopt;
    return Value{*b == 1};
  }
  if (tag == kTagString) {
    const auto length = in.u16();
    if (!length) return std::nullopt;
    auto s = in.text(*length);
    if (!s) return std::nullopt;
    return Value{std::move(*s)};
  }
  return std::nullopt;
}

std::optional<Values> readValues(Reader& in) {
  Values values;
  // The payload carries no count of values; they simply run to its end, so a call or reply with
  // none is valid.
  while (!in.atEnd()) {
    if (values.size() == kMaxValues) return std::nullopt;
    auto value = readValue(in);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

// Decodes one payload (the bytes after the header). Nothing when it is malformed.
std::optional<Message> decodePayload(std::span<const std::uint8_t> payload) {
  Reader in(payload);
  const auto kind = in.u8();
  const auto serial = in.u32();
  // A missing kind needs no check of its own: the payload is then empty and the serial fails too.
  if (!serial) return std::nullopt;
  Message message;
  message.serial = *serial;
  if (kind == static_cast<std::uint8_t>(Kind::kCall)) {
    const auto op = in.u16();
    auto values = op ? readValues(in) : std::nullopt;
    if (!values) return std::nullopt;
    message.kind = Kind::kCall;
    message.op = *op;
    message.values = std::move(*values);
    return message;
  }
  if (kind == static_cast<std::uint8_t>(Kind::kReply)) {
    auto values = readValues(in);
    if (!values) return std::nullopt;
    message.kind = Kind::kReply;
    message.values = std::move(*values);
    return message;
  }
  if (kind == static_cast<std::uint8_t>(Kind::kError)) {
    const auto code = in.u8();
    if (!code || !in.atEnd()) return std::nullopt;
    // Checked before the cast below, so a decoded message only ever holds a named ErrorCode.
    if (*code != static_cast<std::uint8_t>(ErrorCode::kNoReply) &&
        *code != static_cast<std::uint8_t>(ErrorCode::kBadReply)) {
      return std::nullopt;
    }
    message.kind = Kind::kError;
    message.error = static_cast<ErrorCode>(*code);
    return message;
  }
  if (kind == static_cast<std::uint8_t>(Kind::kHello)) {
    if (*serial != 0) return std::nullopt;
    // The nonce is filled in place; if it is cut short, the partly filled message is dropped with
    // the return.
    for (std::uint8_t& byte : message.nonce) {
      const auto b = in.u8();
      if (!b) return std::nullopt;
      byte = *b;
    }
    if (!in.atEnd()) return std::nullopt;
    message.kind = Kind::kHello;
    return message;
  }
  return std::nullopt;
}

}  // namespace

std::string signatureOf(const Values& values) {
  std::string signature;
  for (const Value& value : values) signature += std::holds_alternative<bool>(value) ? 'b' : 's';
  return signature;
}

std::optional<Frame> encodeCall(std::uint32_t serial, std::uint16_t op, const Values& args) {
  Writer out;
  out.start(Kind::kCall, serial);
  out.u16(op);
  if (!out.values(args)) return std::nullopt;
  return out.finish();
}

std::optional<Frame> encodeReply(std::uint32_t serial, const Values& values) {
  Writer out;
  out.start(Kind::kReply, serial);
  if (!out.values(values)) return std::nullopt;
  return out.finish();
}

Frame encodeError(std::uint32_t serial, ErrorCode code) {
  Writer out;
  out.start(Kind::kError, serial);
  out.u8(static_cast<std::uint8_t>(code));
  // Dereferencing is sound because the payload has a fixed size of 1 + 4 + 1 = 6 bytes, far below
  // kMaxPayload.
  return *out.finish();
}

Frame encodeHello(const Nonce& nonce) {
  Writer out;
  out.start(Kind::kHello, 0);
  for (std::uint8_t byte : nonce) out.u8(byte);
  // The payload is 1 + 4 + 16 = 21 bytes, so finish() has a frame to return.
  return *out.finish();
}

std::optional<std::size_t> payloadLength(std::span<const std::uint8_t, kHeaderSize> header) {
  std::size_t length = 0;
  for (std::uint8_t byte : header) length = length << 8 | byte;
  // Bytes 00 00 0f fc give 4092 and pass; 00 00 0f fd give 4093 and do not.
  if (length == 0 || length > kMaxPayload) return std::nullopt;
  return length;
}

std::optional<Message> decodeFrame(std::span<const std::uint8_t> frame) {
  // first<kHeaderSize>() requires that many bytes, and the subtraction below relies on this check
  // too.
  if (frame.size() < kHeaderSize) return std::nullopt;
  const auto length = payloadLength(frame.first<kHeaderSize>());
  if (!length || *length != frame.size() - kHeaderSize) return std::nullopt;
  return decodePayload(frame.subspan(kHeaderSize));
}

TakenFrame takeFrame(Frame& inbox) {
  TakenFrame taken;
  if (inbox.size() < kHeaderSize) return taken;
  const auto length = payloadLength(std::span(inbox).first<kHeaderSize>());
  if (!length) {
    inbox.clear();
    taken.malformed = true;
    return taken;
  }
  if (inbox.size() < kHeaderSize + *length) return taken;
  // Decoding comes before the erase because the span points into inbox. The message keeps its own
  // copies of the strings, so it outlives the bytes.
  taken.message = decodePayload(std::span(inbox).subspan(kHeaderSize, *length));
  taken.malformed = !taken.message;
  // A header announcing 9 removes 13 bytes, leaving the next frame's header at the front.
  inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + *length));
  return taken;
}

}  // namespace xpc
