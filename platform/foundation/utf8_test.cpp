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

}  // namespace
}  // namespace foundation
