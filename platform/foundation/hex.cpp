// Hexadecimal digits. Stateless.
#include "platform/foundation/hex.h"

namespace foundation {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string toHex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

bool fromHex(std::string_view text, std::span<unsigned char> bytes) {
  // Checked first, so that reading text[2 * i + 1] below stays in range; text of odd length can
  // never match.
  if (text.size() != bytes.size() * 2) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hexDigitValue(text[2 * i]);
    int low = hexDigitValue(text[2 * i + 1]);
    // A bad digit stops the loop with the earlier bytes already overwritten, so after false the
    // contents of `bytes` are not to be relied on. "9f" gives 9 << 4 | 15 = 0x9f.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace foundation
