// Base64 two 3-byte groups at a time: eight input bytes are loaded at once (six of them used),
// and each 12-bit half of a group is looked up in a table of character pairs, so six bytes cost
// four lookups and one 8-byte store. Artwork runs to hundreds of kilobytes per line, which is why
// this loop is kept tight. For JSON, eight characters are checked for "/" at once, and only
// groups that hold one take the slow path.
#include "platform/foundation/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace foundation {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index: 12 bits (two sextets); value: their two characters in memory order.
constexpr std::array<std::uint16_t, 4096> makePairs() {
  static_assert(std::endian::native == std::endian::little);
  std::array<std::uint16_t, 4096> pairs{};
  for (std::uint32_t i = 0; i < 4096; ++i) {
    const auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[i & 63]);
    pairs[i] = static_cast<std::uint16_t>(first | second << 8);
  }
  return pairs;
}

constexpr std::array<std::uint16_t, 4096> kPairs = makePairs();

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Whether one of the eight characters packed in `chars` is "/".
bool hasSlash(std::uint64_t chars) {
  const std::uint64_t x = chars ^ (kEveryByte * '/');
  return ((x - kEveryByte) & ~x & (kEveryByte * 0x80)) != 0;
}

// Writes `chars` (eight characters packed in memory order) with every "/" escaped.
char* putEscapedSlashes(char* d, std::uint64_t chars) {
  for (int i = 0; i < 8; ++i, chars >>= 8) {
    const char c = static_cast<char>(chars & 0xFF);
    if (c == '/') *d++ = '\\';
    *d++ = c;
  }
  return d;
}

template <Slashes kSlashes>
char* encode(char* d, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* s = bytes.data();
  const std::uint8_t* end = s + bytes.size();
  // Two groups at a time while eight bytes can be loaded.
  const std::size_t pairs = bytes.size() >= 8 ? (bytes.size() - 2) / 6 : 0;
  for (const std::uint8_t* last = s + 6 * pairs; s != last; s += 6) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    w = __builtin_bswap64(w);  // s[0] now in the top byte
    const std::uint64_t chars = std::uint64_t{kPairs[w >> 52]} |
                                std::uint64_t{kPairs[(w >> 40) & 0xFFF]} << 16 |
                                std::uint64_t{kPairs[(w >> 28) & 0xFFF]} << 32 |
                                std::uint64_t{kPairs[(w >> 16) & 0xFFF]} << 48;
    if (kSlashes == Slashes::kPlain || !hasSlash(chars)) {
      std::memcpy(d, &chars, 8);
      d += 8;
    } else {
      d = putEscapedSlashes(d, chars);
    }
  }
  // The last few bytes, a group at a time, with "=" filling the last group.
  for (; s != end; s += std::min<std::ptrdiff_t>(3, end - s)) {
    const std::ptrdiff_t n = std::min<std::ptrdiff_t>(3, end - s);
    const std::uint32_t group =
        std::uint32_t{s[0]} << 16 | (n > 1 ? std::uint32_t{s[1]} << 8 : 0) | (n > 2 ? s[2] : 0);
    const char chars[4] = {kAlphabet[group >> 18], kAlphabet[(group >> 12) & 63],
                           n > 1 ? kAlphabet[(group >> 6) & 63] : '=',
                           n > 2 ? kAlphabet[group & 63] : '='};
    for (char c : chars) {
      if (kSlashes == Slashes::kJsonEscaped && c == '/') *d++ = '\\';
      *d++ = c;
    }
  }
  return d;
}

}  // namespace

char* putBase64(char* d, std::span<const std::uint8_t> bytes, Slashes slashes) {
  return slashes == Slashes::kPlain ? encode<Slashes::kPlain>(d, bytes)
                                    : encode<Slashes::kJsonEscaped>(d, bytes);
}

namespace {

// The sextet of a base64 character, -1 for white space, -2 for anything else.
constexpr std::array<std::int8_t, 256> makeSextets() {
  std::array<std::int8_t, 256> sextets{};
  sextets.fill(-2);
  for (int i = 0; i < 64; ++i)
    sextets[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  sextets['-'] = 62;
  sextets['_'] = 63;
  for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) sextets[c] = -1;
  return sextets;
}

constexpr std::array<std::int8_t, 256> kSextets = makeSextets();

}  // namespace

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text, std::size_t limit) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min(limit, text.size() / 4 * 3 + 3));  // never more than the limit allows
  std::uint32_t group = 0;
  int count = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] != '='; ++at) {
    const std::int8_t sextet = kSextets[static_cast<unsigned char>(text[at])];
    if (sextet == -1) continue;
    if (sextet < 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(sextet);
    if (++count == 4) {
      if (out.size() + 3 > limit) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // What may follow the data: "=" fill and white space only.
  for (; at < text.size(); ++at) {
    if (text[at] != '=' && kSextets[static_cast<unsigned char>(text[at])] != -1)
      return std::nullopt;
  }
  if (count == 1) return std::nullopt;  // six bits make no byte
  if (count > 1) {
    const int bytes = count - 1;
    group <<= 6 * (4 - count);
    if (out.size() + static_cast<std::size_t>(bytes) > limit) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (bytes > 1) out.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  return out;
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64Length(bytes.size()));
  putBase64(out.data() + start, bytes);
}

}  // namespace foundation
