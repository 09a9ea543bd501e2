// Standard base64 (RFC 4648 section 4): the "+/" alphabet, "=" padding, no line breaks. One
// encoder serves both plain text and JSON strings, which write every "/" as "\/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Length of the base64 text of `size` bytes.
constexpr std::size_t base64Length(std::size_t size) {
  return (size + 2) / 3 * 4;
}

enum class Slashes { kPlain, kJsonEscaped };

// Writes the base64 text of `bytes` at `d` and returns its end. `d` must have room for
// base64Length(bytes.size()) characters, twice that with kJsonEscaped ("/" becomes "\/"). Text
// written in pieces reads as one when every piece but the last holds a multiple of 3 bytes.
char* putBase64(char* d, std::span<const std::uint8_t> bytes, Slashes slashes = Slashes::kPlain);

// Appends the base64 text of `bytes` to `out`.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

inline std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

// The bytes of base64 `text` when they come to at most `limit`; nothing for text that is not
// base64 or decodes to more. ASCII white space anywhere is skipped (data: URIs may be folded),
// the "=" fill is optional, and the URL-safe "-_" stand in for "+/" as some writers use them.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text, std::size_t limit);

}  // namespace foundation
