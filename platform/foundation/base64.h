// Standard base64 (RFC 4648 section 4): the "+/" alphabet, "=" padding, no line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace foundation {

// Appends the base64 text of `bytes` to `out`.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

inline std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// Length of the base64 text of `size` bytes.
constexpr std::size_t base64Length(std::size_t size) {
  return (size + 2) / 3 * 4;
}

}  // namespace foundation
