// UTF-8 decoding driven by a table of lead bytes: how many continuation bytes each needs and the
// allowed range of the first of them (the only one whose range differs).
#include "platform/foundation/utf8.h"

#include <array>
#include <cstdint>

namespace foundation {
namespace {

struct Lead {
  std::uint8_t continuations = 0;  // 0: not a lead byte
  std::uint8_t low = 0x80;         // range of the first continuation byte
  std::uint8_t high = 0xBF;
};

constexpr std::array<Lead, 256> makeLeads() {
  std::array<Lead, 256> leads{};
  for (int b = 0xC2; b <= 0xDF; ++b) leads[b] = {1, 0x80, 0xBF};
  for (int b = 0xE0; b <= 0xEF; ++b) leads[b] = {2, 0x80, 0xBF};
  leads[0xE0].low = 0xA0;   // no overlong three-byte forms
  leads[0xED].high = 0x9F;  // no surrogates
  for (int b = 0xF0; b <= 0xF4; ++b) leads[b] = {3, 0x80, 0xBF};
  leads[0xF0].low = 0x90;   // no overlong four-byte forms
  leads[0xF4].high = 0x8F;  // nothing above U+10FFFF
  return leads;
}

constexpr std::array<Lead, 256> kLeads = makeLeads();

}  // namespace

Utf8Step utf8Step(const unsigned char* p, const unsigned char* end) {
  const Lead& lead = kLeads[p[0]];
  if (lead.continuations == 0) return {1, false};
  unsigned char low = lead.low;
  unsigned char high = lead.high;
  for (std::size_t i = 1; i <= lead.continuations; ++i) {
    if (p + i == end || p[i] < low || p[i] > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {std::size_t{lead.continuations} + 1u, true};
}

std::size_t utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  // Back over continuation bytes to the start of the character the limit falls in; at most three
  // steps in UTF-8, so text that is not UTF-8 is still cut near the limit.
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++step)
    --cut;
  return cut;
}

bool isValidUtf8(std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Utf8Step step = utf8Step(p, end);
    if (!step.valid) return false;
    p += step.length;
  }
  return true;
}

}  // namespace foundation
