// UTF-8 checks shared by the JSON writer and by readers of outside text. Valid means well-formed
// as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace foundation {

// One step through UTF-8 text starting at a byte of 0x80 or above.
struct Utf8Step {
  std::size_t length;  // bytes consumed: a whole character, or the maximal ill-formed subpart
  bool valid;
};

// Decodes the multi-byte sequence at `p` (which must be before `end` and hold a byte >= 0x80).
// An ill-formed sequence is consumed as its maximal subpart: the lead byte and the continuation
// bytes that could still have begun a valid character (at least one byte).
Utf8Step utf8Step(const unsigned char* p, const unsigned char* end);

bool isValidUtf8(std::string_view text);

// The length of the longest prefix of `text` of at most `limit` bytes that does not end inside a
// multi-byte character: where a bounded copy of the text may be cut.
std::size_t utf8Prefix(std::string_view text, std::size_t limit);

}  // namespace foundation
