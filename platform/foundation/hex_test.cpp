/*
 * Checks the digit reader at the edges of its ranges, and both conversions on bytes whose halves
 * include 0, 9, a and f.
 */
#include "platform/foundation/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace foundation {
namespace {

TEST(HexTest, DigitsOfEitherCaseAndNothingElse) {
  // '/' and ':' sit just outside '0' to '9' in ASCII, which catches a range check that is off by
  // one.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'f', 15},
                                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'\0', -1}};
  for (const auto& [c, value] : cases) EXPECT_EQ(hexDigitValue(c), value) << c;
}

TEST(HexTest, RoundTripAndRejectedText) {
  const std::array<unsigned char, 4> bytes = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(toHex(bytes), "009fa0ff");
  std::array<unsigned char, 4> read{};
  EXPECT_TRUE(fromHex("009FA0ff", read));
  EXPECT_EQ(read, bytes);
  // One digit short, one too many, then the right length with a bad low digit and a bad high
  // digit.
  for (const char* bad : {"009fa0f", "009fa0fff", "009fa0fg", "009f a0f"})
    EXPECT_FALSE(fromHex(bad, read)) << bad;
}

}  // namespace
}  // namespace foundation
