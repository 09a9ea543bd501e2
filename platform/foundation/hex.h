// Hexadecimal digits: digests as text and back, and the digit reader that percent-decoding uses.
// Stateless.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace foundation {

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// Two lowercase digits per byte, in byte order.
std::string toHex(std::span<const unsigned char> bytes);

// Fills `bytes` from exactly 2 * bytes.size() hexadecimal digits of either case; false otherwise.
bool fromHex(std::string_view text, std::span<unsigned char> bytes);

}  // namespace foundation
