// Eight bytes at a time: each word is mixed by a multiply and a rotation and folded into the
// state, and the state goes through a final avalanche. About one cycle per byte, so fingerprinting
// a 2 MiB cover costs a fraction of what encoding it for the line does.
#include "platform/foundation/digest.h"

#include <bit>
#include <cstring>

namespace foundation {
namespace {

constexpr std::uint64_t kMulA = 0x9E3779B97F4A7C15;
constexpr std::uint64_t kMulB = 0xC2B2AE3D27D4EB4F;

std::uint64_t mix(std::uint64_t word) {
  return std::rotl(word * kMulB, 31) * kMulA;
}

// The finaliser of MurmurHash3: every input bit reaches every output bit.
std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCD;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t digest64(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = kMulA ^ (bytes.size() * kMulB);
  const std::uint8_t* s = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; s += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, s, 8);
    h = std::rotl(h ^ mix(word), 27) * 5 + 0x52DCE729;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, s, left);
    h ^= mix(word ^ left);
  }
  return avalanche(h);
}

}  // namespace foundation
