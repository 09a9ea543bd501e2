// The wire format of XPC connections: length-prefixed frames carrying calls, replies and error
// replies. Pure encoding and decoding, no I/O; safe on any thread.
//
// Calls go from the client to the service; replies and error replies come back. All integers
// are big-endian.
//
//   frame   = length:u32 payload          1 <= length <= kMaxPayload (a frame is at most 4 KiB)
//   payload = kind:u8 serial:u32 body
//     kind 1, call:   body = op:u16 values      op indexes the connection's exported interface
//     kind 2, reply:  body = values             answers the call with the same serial
//     kind 3, error:  body = code:u8            the call with that serial got no reply (see
//                                               ErrorCode); the receiver treats it as "no answer"
//     kind 4, hello:  body = nonce:16 bytes     serial 0; see below
//   values  = up to kMaxValues of: tag:u8 data, to the end of the payload
//     tag 1, bool:    data = u8, 0 or 1
//     tag 2, string:  data = length:u16 bytes   (the bytes as they are; the frame bounds them)
//
// Anything else (a length of 0 or above kMaxPayload, an unknown kind or tag, a bool other than 0
// or 1, a value cut short, too many values, bytes left after an error code) is malformed, and a
// connection that receives a malformed frame is invalidated; so is a service connection that
// receives anything but a call, or a call whose operation or arguments its interface does not
// have. The serial is the caller's choice and is only echoed back.
//
// A connection opens with a handshake: once the service has admitted its peer it sends a hello
// with a fresh random nonce, and the client's first frame must be a hello with the same nonce.
// Anything else first (bytes written before admission, by whatever process the peer was then)
// ends the connection, so nothing sent before the peer was checked can ever act.
//
// Example, setSleepDisabled:(YES) as serial 1 (operation 0):
//   00 00 00 09 | 01 | 00 00 00 01 | 00 00 | 01 01
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xpc {

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kMaxFrame = 4096;
inline constexpr std::size_t kMaxPayload = kMaxFrame - kHeaderSize;
inline constexpr std::size_t kMaxValues = 8;
inline constexpr std::size_t kNonceSize = 16;

// One argument or reply value. The signature letter of a bool is 'b', of a string 's'.
using Value = std::variant<bool, std::string>;
using Values = std::vector<Value>;

// "bs" for {true, "1"}: what Interface signatures are compared against.
[[nodiscard]] std::string signatureOf(const Values& values);

enum class Kind : std::uint8_t { kCall = 1, kReply = 2, kError = 3, kHello = 4 };

using Nonce = std::array<std::uint8_t, kNonceSize>;

enum class ErrorCode : std::uint8_t {
  // The service released the reply closure without calling it.
  kNoReply = 1,
  // The reply did not match the operation's reply signature.
  kBadReply = 2,
};

struct Message {
  Kind kind = Kind::kCall;
  std::uint32_t serial = 0;
  std::uint16_t op = 0;                   // calls only
  Values values;                          // calls and replies
  ErrorCode error = ErrorCode::kNoReply;  // error replies only
  Nonce nonce{};                          // hellos only
};

using Frame = std::vector<std::uint8_t>;

// Encoding returns nothing when the message would not fit in one frame or has too many values.
[[nodiscard]] std::optional<Frame> encodeCall(std::uint32_t serial, std::uint16_t op,
                                              const Values& args);
[[nodiscard]] std::optional<Frame> encodeReply(std::uint32_t serial, const Values& values);
[[nodiscard]] Frame encodeError(std::uint32_t serial, ErrorCode code);
[[nodiscard]] Frame encodeHello(const Nonce& nonce);
// The size of a whole hello frame, header included.
inline constexpr std::size_t kHelloFrameSize = kHeaderSize + 1 + 4 + kNonceSize;

// The payload length announced by a frame header, or nothing when it is out of bounds.
[[nodiscard]] std::optional<std::size_t> payloadLength(
    std::span<const std::uint8_t, kHeaderSize> header);

// What taking a frame off the front of received bytes found: a message, a malformed frame (the
// connection is then to be dropped), or neither while the frame is not yet whole.
struct TakenFrame {
  bool malformed = false;
  std::optional<Message> message;
};

// Takes the first whole frame off the front of `inbox` (received bytes, oldest first) and decodes
// it: the one step every reader of a stream uses. A whole frame is removed whether or not it
// decodes; an incomplete one stays for the rest to arrive. After a header announcing a length out
// of bounds no frame boundary can be found, so all of `inbox` goes with it. A malformed frame
// thus always takes bytes away: a reader that carries on past one never sees it again.
[[nodiscard]] TakenFrame takeFrame(Frame& inbox);

// Decodes one whole frame, header included, which must be exactly as long as it says. This is
// the entry point for fuzzing: it must be safe on arbitrary bytes.
[[nodiscard]] std::optional<Message> decodeFrame(std::span<const std::uint8_t> frame);

}  // namespace xpc
