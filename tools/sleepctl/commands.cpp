// Parsing sleepctl's steps; see commands.h.
#include "tools/sleepctl/commands.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sleepctl {
namespace {

struct Word {
  std::string_view text;
  Action action;
};
// Serves parseStep and nameOf alike. kWait has no row because its word carries a value.
constexpr Word kWords[] = {
    {"hold", Action::kHold},
    {"release", Action::kRelease},
    {"ping", Action::kPing},
    {"status", Action::kStatus},
};
constexpr std::string_view kWaitPrefix = "wait=";

std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
  // strtod alone would also take signs, exponents, hex, "nan" and leading blanks. This filter
  // leaves digits and dots, so "1e3" is refused although 1000 is in range.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // "1.2.3" stops at the second dot and "." is not read at all, so both leave `end` on a
  // character. A very long run of digits overflows to infinity.
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxWaitSeconds) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: "1.5" gives 1500, "0.0004" gives 0.
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

std::optional<Step> parseStep(const std::string& arg) {
  for (const Word& word : kWords) {
    if (arg == word.text) return Step{word.action};
  }
  if (arg.rfind(kWaitPrefix, 0) != 0) return std::nullopt;
  const auto wait = parseSeconds(arg.substr(kWaitPrefix.size()));
  if (!wait) return std::nullopt;
  return Step{Action::kWait, *wait};
}

}  // namespace

// One bad argument refuses the whole list, so a caller never gets the steps before it.
std::optional<std::vector<Step>> parseSteps(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::vector<Step> steps;
  for (const std::string& arg : args) {
    auto step = parseStep(arg);
    if (!step) return std::nullopt;
    steps.push_back(*step);
  }
  return steps;
}

std::optional<std::vector<std::string>> parseRun(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "run") return std::nullopt;
  auto first = args.begin() + 1;
  // Drops one separator at most; a later "--" belongs to the command.
  if (first != args.end() && *first == "--") ++first;
  if (first == args.end()) return std::nullopt;
  return std::vector<std::string>(first, args.end());
}

const char* nameOf(Action action) {
  for (const Word& word : kWords) {
    // data() is usable as a C string only because each word views a whole string literal.
    if (word.action == action) return word.text.data();
  }
  return "wait";
}

}  // namespace sleepctl
