// Command lines. Parsing happens on the reader thread and touches nothing shared; sending happens
// on the main queue, which owns `paths`.
#include "bridge/commands.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "bridge/entry.h"
#include "platform/dispatch/queue_check.h"
#include "platform/foundation/utf8.h"

namespace bridge {
namespace {

struct CommandOption {
  std::int32_t code;
  std::string_view key;
};

constexpr std::array<CommandOption, 3> kCommandOptions = {{
    {24, mediaremote::kOptionPlaybackPosition},
    {17, mediaremote::kOptionSkipInterval},
    {18, mediaremote::kOptionSkipInterval},
}};

struct Numbers {
  std::int32_t code;
  double value;
};

// The code (a decimal integer, as %d reads it) and the optional value (as %lf reads it; 0.0 when
// absent or unparsable) at `text`. Nothing when there is no code, the code does not fit 32 bits,
// or the value is not a finite number: such a line names no command.
std::optional<Numbers> parseNumbers(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long code = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || code < INT32_MIN || code > INT32_MAX) return std::nullopt;
  double value = 0.0;
  const char* valueText = end;
  errno = 0;
  const double parsed = std::strtod(valueText, &end);
  if (end != valueText) {
    if (!std::isfinite(parsed)) return std::nullopt;
    value = parsed;
  }
  return Numbers{static_cast<std::int32_t>(code), value};
}

// Whether the piece that fgets just read into `buffer` is a whole line. A piece that filled the
// buffer without reaching a line feed belongs to a longer line: the rest of that line is read and
// thrown away, and the piece is not a line either, so no part of an overlong line ever acts.
bool wholeLine(const char* buffer, std::FILE* in) {
  const std::size_t length = std::strlen(buffer);
  if (length + 1 < kLineBuffer || buffer[length - 1] == '\n') return true;
  for (int c = std::getc(in); c != EOF && c != '\n'; c = std::getc(in)) {
  }
  return false;
}

}  // namespace

Command parseCommandLine(const char* line) {
  char bundle[200];
  int codeStart = 0;
  // The keyword and the bundle as the formatted-input conversion reads them; the numbers are
  // converted by hand, so that a code beyond 32 bits or a value beyond a double is seen as such
  // instead of wrapping or saturating into a command nobody sent.
  if (std::sscanf(line, "player %199s%n", bundle, &codeStart) >= 1 && codeStart > 0) {
    std::optional<Numbers> numbers = parseNumbers(line + codeStart);
    if (!numbers) return std::monostate{};
    PlayerCommand command{.bundle = std::nullopt, .code = numbers->code, .value = numbers->value};
    if (foundation::isValidUtf8(bundle)) command.bundle = bundle;
    return command;
  }
  if (std::strncmp(line, "emit", 4) == 0) return EmitRequest{};
  return std::monostate{};
}

void readCommands(std::FILE* in, const std::function<void(Command)>& handOff) {
  char buffer[kLineBuffer];
  while (std::fgets(buffer, sizeof buffer, in)) {
    if (!wholeLine(buffer, in)) continue;
    Command command = parseCommandLine(buffer);
    if (!std::holds_alternative<std::monostate>(command)) handOff(std::move(command));
  }
}

foundation::Value optionsFor(std::int32_t code, double value) {
  for (const CommandOption& option : kCommandOptions) {
    if (option.code == code) return foundation::Map{{std::string(option.key), value}};
  }
  return {};
}

void sendTo(Bridge& bridge, const std::optional<std::string>& bundle, std::int32_t code,
            double value) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (!bundle || !bridge.mr.sendToPlayer) return;
  auto path = bridge.paths.find(*bundle);
  if (path == bridge.paths.end()) return;
  bridge.mr.sendToPlayer(code, optionsFor(code, value), path->second, 0, *bridge.queue,
                         [&bridge](std::uint32_t /*status*/, const foundation::Object& /*unused*/) {
                           bridge.after(kCommandSettleDelay, [&bridge] { emit(bridge); });
                         });
}

void perform(Bridge& bridge, const Command& command) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (const auto* player = std::get_if<PlayerCommand>(&command)) {
    sendTo(bridge, player->bundle, player->code, player->value);
  } else if (std::holds_alternative<EmitRequest>(command)) {
    emit(bridge);
  }
}

}  // namespace bridge
