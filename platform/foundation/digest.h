// A 64-bit fingerprint of bytes: tells a changed cover from an unchanged one and names inline
// artwork. Not a cryptographic hash: it guards against accidents, not against someone choosing
// colliding inputs (a player that did so would only keep its own cover from being sent again).
// The same bytes give the same value in every process and on every run. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace foundation {

std::uint64_t digest64(std::span<const std::uint8_t> bytes);

inline std::uint64_t digest64(std::string_view text) {
  return digest64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace foundation
