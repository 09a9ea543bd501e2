/*
 * Checks the encoder against fixed pairs and against a slow bit-by-bit encoder, and the decoder
 * against hand-written text and the encoder's expected output. The size sweep takes its expected
 * text from reference(), which shares no tables or group arithmetic with putBase64, so a slip in
 * either shows as a difference.
 */
#include "platform/foundation/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation {
namespace {

std::string encode(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return base64Encode(bytes);
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(encode(plain), encoded) << plain;
}

TEST(Base64Test, WholeAlphabetAndAppend) {
  // 0x00 0x10 0x83 0x10 0x51 0x87 ... walks the sextets 0..63 in order.
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 64; i += 4) {
    const std::uint32_t group = (i << 18) | ((i + 1) << 12) | ((i + 2) << 6) | (i + 3);
    bytes.push_back(group >> 16);
    bytes.push_back((group >> 8) & 0xFF);
    bytes.push_back(group & 0xFF);
  }
  // The leading "x" shows that appending keeps what the string already held. The 48 bytes pass
  // through both encoder loops: (48 - 2) / 6 = 7 rounds take 42 bytes, and the last six go a group
  // at a time.
  std::string out = "x";
  appendBase64(out, bytes);
  EXPECT_EQ(out, "xABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(base64Length(0), 0u);
  EXPECT_EQ(base64Length(4), 8u);
}

// Six bits at a time, the slow and obvious way.
std::string reference(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t bit = 0; bit < 8 * bytes.size(); bit += 6) {
    unsigned sextet = 0;
    for (std::size_t b = bit; b < bit + 6; ++b) {
      // Bits count from the top of each byte, and those past the end read as zero. For "f" (0x66,
      // 01100110) the sextets are 011001 = 25, "Z", and 100000 = 32, "g"; the fill then makes
      // "Zg==".
      const unsigned set = b < 8 * bytes.size() ? bytes[b / 8] >> (7 - b % 8) & 1 : 0;
      sextet = sextet << 1 | set;
    }
    text += kAlphabet[sextet];
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

TEST(Base64Test, EverySizePlainAndJsonEscaped) {
  // Sizes 0 to 39 meet every remainder of a group and the switch to the two-group loop at eight
  // bytes; the later steps of 97 keep shifting the remainder, since 97 is 1 more than a multiple
  // of 6.
  for (std::size_t size = 0; size < 1200; size += size < 40 ? 1 : 97) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = static_cast<std::uint32_t>(size) + 1;
    for (auto& byte : bytes)
      byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::string expected = reference(bytes);
    EXPECT_EQ(base64Encode(bytes), expected) << size;

    std::string escaped;
    for (char c : expected) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    // Room for the worst case, every character an escaped "/"; the returned end then trims the
    // string to what was written.
    std::string written(2 * base64Length(size), '\0');
    written.resize(putBase64(written.data(), bytes, Slashes::kJsonEscaped) - written.data());
    EXPECT_EQ(written, escaped) << size;
    // The limit is exactly the decoded size, so this also holds the decoder to accepting a result
    // that just fits.
    EXPECT_EQ(base64Decode(expected, size), bytes) << size;
  }
}

TEST(Base64Test, DecodingTakesWhatWritersSendAndNothingElse) {
  using Bytes = std::vector<std::uint8_t>;
  const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  const std::tuple<const char*, std::size_t, std::optional<Bytes>> cases[] = {
      {"Zm9vYmFy", 6, bytes("foobar")},
      {"Zm9vYg==", 4, bytes("foob")},
      {"Zm9vYg", 4, bytes("foob")},           // no fill
      {"Zm9v\r\nYmE=\n", 5, bytes("fooba")},  // folded
      {"-_-_", 3, Bytes{0xFB, 0xFF, 0xBF}},   // URL-safe alphabet
      {"", 0, Bytes{}},
      {"Zm9vYmFy", 5, std::nullopt},  // one byte over the limit
      {"Zm9v!mFy", 6, std::nullopt},
      {"Zm9vY", 6, std::nullopt},     // a lone sextet makes no byte
      {"Zg==Zg==", 6, std::nullopt},  // data after the fill
  };
  for (const auto& [text, limit, expected] : cases)
    EXPECT_EQ(base64Decode(text, limit), expected) << text;
}

}  // namespace
}  // namespace foundation
