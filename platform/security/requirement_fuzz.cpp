// libFuzzer target for the requirement language: any bytes must compile or be refused, never
// crash, leak or read out of bounds. Built only with VT_FUZZ (tests/fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/security/requirement_check.h"

// NOLINTNEXTLINE(readability-identifier-naming): libFuzzer looks this name up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  security::compileRequirement(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
