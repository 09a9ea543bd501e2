// Command lines. Parsing happens on the reader thread and touches nothing shared; sending happens
// on the main queue, which owns `paths`.
#include "bridge/commands.h"

#include <array>
#include <cstring>
#include <string_view>

#include "bridge/entry.h"
#include "platform/foundation/utf8.h"

namespace bridge {
namespace {

struct CommandOption {
  std::int32_t code;
  std::string_view key;
};

constexpr std::array<CommandOption, 3> kCommandOptions = {{
    {24, "kMRMediaRemoteOptionPlaybackPosition"},
    {17, "kMRMediaRemoteOptionSkipInterval"},
    {18, "kMRMediaRemoteOptionSkipInterval"},
}};

}  // namespace

Command parseCommandLine(const char* line) {
  char bundle[200];
  int code = 0;
  double value = 0.0;
  if (std::sscanf(line, "player %199s %d %lf", bundle, &code, &value) >= 2) {
    PlayerCommand command{.bundle = std::nullopt, .code = code, .value = value};
    if (foundation::isValidUtf8(bundle)) command.bundle = bundle;
    return command;
  }
  if (std::strncmp(line, "emit", 4) == 0) return EmitRequest{};
  return std::monostate{};
}

void readCommands(std::FILE* in, const std::function<void(Command)>& handOff) {
  char buffer[kLineBuffer];
  while (std::fgets(buffer, sizeof buffer, in)) {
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
  if (!bundle || !bridge.mr.sendToPlayer) return;
  auto path = bridge.paths.find(*bundle);
  if (path == bridge.paths.end()) return;
  bridge.mr.sendToPlayer(code, optionsFor(code, value), path->second, 0, *bridge.queue,
                         [&bridge](std::uint32_t /*status*/, foundation::Object /*unused*/) {
                           bridge.after(kCommandSettleDelay, [&bridge] { emit(bridge); });
                         });
}

void perform(Bridge& bridge, const Command& command) {
  if (const auto* player = std::get_if<PlayerCommand>(&command)) {
    sendTo(bridge, player->bundle, player->code, player->value);
  } else if (std::holds_alternative<EmitRequest>(command)) {
    emit(bridge);
  }
}

}  // namespace bridge
