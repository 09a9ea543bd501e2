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
  std::string out = "x";
  appendBase64(out, bytes);
  EXPECT_EQ(out, "xABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(base64Length(0), 0u);
  EXPECT_EQ(base64Length(4), 8u);
}

}  // namespace
}  // namespace foundation
