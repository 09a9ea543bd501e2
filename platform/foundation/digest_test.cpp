#include "platform/foundation/digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace foundation {
namespace {

TEST(DigestTest, StableAndTellsNearInputsApart) {
  // Fixed values: names made from digests must read the same on every run and machine.
  EXPECT_EQ(digest64("cover"), 0x3f0872e50425e9d1u);
  EXPECT_EQ(digest64(""), 0x9ca066f1a4ab2eeau);
  // One changed bit anywhere, one byte more or less, and bytes in another order all differ.
  std::string base(1000, 'a');
  std::set<std::uint64_t> seen{digest64(base)};
  for (std::size_t at : {0u, 7u, 8u, 500u, 998u, 999u}) {
    std::string changed = base;
    changed[at] ^= 1;
    EXPECT_TRUE(seen.insert(digest64(changed)).second) << at;
  }
  for (std::size_t size = 0; size < 20; ++size)
    EXPECT_TRUE(seen.insert(digest64(std::string(size, 'b'))).second) << size;
  EXPECT_NE(digest64("abcdefgh12345678"), digest64("12345678abcdefgh"));
}

}  // namespace
}  // namespace foundation
