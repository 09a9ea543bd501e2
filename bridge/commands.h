// The command channel: lines read on standard input by a thread of their own, each turned into a
// player command or a refresh request and handed to the main queue, where the command is sent to
// the player listed under its bundle identifier in the latest snapshot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "bridge/state.h"

namespace bridge {

struct PlayerCommand {
  std::optional<std::string> bundle{};  // nothing when the bytes were not valid UTF-8
  std::int32_t code = 0;
  double value = 0.0;
  bool operator==(const PlayerCommand&) const = default;
};

struct EmitRequest {
  bool operator==(const EmitRequest&) const = default;
};

using Command = std::variant<std::monostate, PlayerCommand, EmitRequest>;

// Reads are made into a buffer of this size: a line of up to 255 bytes (with its line feed) is a
// command line; a longer one is discarded whole.
inline constexpr std::size_t kLineBuffer = 256;

// How long after a command is confirmed the refresh that shows its effect is asked for.
inline constexpr auto kCommandSettleDelay = std::chrono::milliseconds(150);

// One line of input: "player BUNDLE CODE [VALUE]" or anything starting with "emit". A code that
// does not fit 32 bits or a value that is not a finite number makes the line no command.
Command parseCommandLine(const char* line);

// Reads `in` line by line and hands every command or refresh request to `handOff`, in order;
// skips lines longer than the buffer; returns at end of input or on a read error.
void readCommands(std::FILE* in, const std::function<void(Command)>& handOff);

// The options a command code carries: the position for 24, the skip interval for 17 and 18.
foundation::Value optionsFor(std::int32_t code, double value);

// Sends `code` to the player listed under `bundle`, and asks for a refresh once it is confirmed.
// Does nothing for a bundle not in the latest snapshot or when the library cannot send commands.
void sendTo(Bridge& bridge, const std::optional<std::string>& bundle, std::int32_t code,
            double value);

// Carries out a handed-off command on the main queue.
void perform(Bridge& bridge, const Command& command);

}  // namespace bridge
