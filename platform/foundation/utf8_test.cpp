/*
 * Checks UTF-8 validity at the edges of the allowed ranges, and where a byte limit may cut text
 * without splitting a character.
 */
#include "platform/foundation/utf8.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

TEST(Utf8Test, ValidityOfBoundaryForms) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"com.example.player", true},
      {"\xC2\x80", true},           // U+0080
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC1\xBF", false},          // overlong
      {"\xED\xBF\xBF", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // too large
      {"org.mpris\xFF", false},
      {"\xE2\x82", false},  // truncated
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

TEST(Utf8Test, PrefixesEndBetweenCharacters) {
  const std::string text = "ab\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // a b U+20AC U+1F3B5
  // Limit 4 lands on AC, so the cut steps back over AC and 82 to E2 and gives 2. Limit 8 needs all
  // three permitted steps to reach F0 at 5.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 5}, {8, 5}, {9, 9}, {20, 9},
  };
  for (const auto& [limit, length] : cases) EXPECT_EQ(utf8Prefix(text, limit), length) << limit;
}

}  // namespace
}  // namespace foundation
