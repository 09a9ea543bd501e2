// Bus-name rules. No state.
#include "platform/mediaremote/player_name.h"

#include <algorithm>

namespace mediaremote {
namespace {

constexpr std::string_view kInstance = "instance";

// "instance" followed by digits and underscores, with at least one digit.
bool isInstanceSuffix(std::string_view part) {
  // substr shortens its count to what is there, so a part shorter than "instance" compares unequal
  // instead of failing.
  if (part.substr(0, kInstance.size()) != kInstance) return false;
  std::string_view rest = part.substr(kInstance.size());
  return std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::all_of(rest.begin(), rest.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

bool isPlayerName(std::string_view name) {
  return name.size() > kMprisPrefix.size() && name.substr(0, kMprisPrefix.size()) == kMprisPrefix;
}

std::string_view bundleOfPlayerName(std::string_view name) {
  // The prefix is skipped by length, not checked; the clamp makes a shorter name give an empty
  // bundle, where substr would throw.
  std::string_view bundle = name.substr(std::min(name.size(), kMprisPrefix.size()));
  const auto dot = bundle.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return bundle;
  // Only the part after the last dot is tested: "app.instance1.x" ends in "x" and stays whole.
  return isInstanceSuffix(bundle.substr(dot + 1)) ? bundle.substr(0, dot) : bundle;
}

}  // namespace mediaremote
