// Hexadecimal text for digests. Stateless.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace security {

// Two lowercase digits per byte, in byte order.
std::string toHex(std::span<const unsigned char> bytes);

// Fills `bytes` from exactly 2 * bytes.size() hexadecimal digits of either case; false otherwise.
bool fromHex(std::string_view text, std::span<unsigned char> bytes);

}  // namespace security
