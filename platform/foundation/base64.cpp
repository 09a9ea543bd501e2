// Base64 three input bytes at a time: each 12-bit half of a 24-bit group is looked up in a table
// of character pairs, so a group costs two lookups and two stores. Artwork runs to hundreds of
// kilobytes per line, which is why this loop is kept tight.
#include "platform/foundation/base64.h"

#include <array>
#include <cstring>

namespace foundation {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<char, 2 * 4096> makePairs() {
  std::array<char, 2 * 4096> pairs{};
  for (int i = 0; i < 4096; ++i) {
    pairs[2 * i] = kAlphabet[i >> 6];
    pairs[2 * i + 1] = kAlphabet[i & 63];
  }
  return pairs;
}

constexpr std::array<char, 2 * 4096> kPairs = makePairs();

}  // namespace

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64Length(bytes.size()));
  char* d = out.data() + start;
  const std::uint8_t* s = bytes.data();
  const std::uint8_t* whole = s + bytes.size() / 3 * 3;
  for (; s != whole; s += 3, d += 4) {
    const std::uint32_t group = std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
    std::memcpy(d, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(d + 2, &kPairs[2 * (group & 0xFFF)], 2);
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest == 0) return;
  const std::uint32_t group =
      std::uint32_t{s[0]} << 16 | (rest == 2 ? std::uint32_t{s[1]} << 8 : 0);
  d[0] = kAlphabet[group >> 18];
  d[1] = kAlphabet[(group >> 12) & 63];
  d[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  d[3] = '=';
}

}  // namespace foundation
