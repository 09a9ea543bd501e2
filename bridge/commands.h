// The command channel: lines read on standard input by a thread of their own, each turned into a
// player command or a refresh request and handed to the main queue, where the command is sent to
// the player listed under its bundle identifier in the latest snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// A line of up to kLineBuffer - 1 bytes, counting every byte of it (a NUL as well) and its line
// feed, is a command line; a longer one is discarded whole.
inline constexpr std::size_t kLineBuffer = 256;

// How long after a command is confirmed the refresh that shows its effect is asked for.
inline constexpr auto kCommandSettleDelay = std::chrono::milliseconds(150);

// Commands read and not yet performed: the reader stops reading while this many wait.
inline constexpr std::size_t kInboxCapacity = 256;
// Commands sent and not yet confirmed by their players: no more are taken from the inbox while
// this many are out, so a player that stops answering holds up the input (each of its commands
// is confirmed as failed once its call times out) but never makes the process grow.
inline constexpr std::size_t kMaxInFlight = 64;
// Commands performed in one block of the main queue; other blocks (a refresh, the timer, the
// players' signals) run between batches.
inline constexpr std::size_t kDrainBatch = 32;

// One line of input: "player BUNDLE CODE [VALUE]" or anything starting with "emit". A code that
// does not fit 32 bits or a value that is not a finite number makes the line no command.
Command parseCommandLine(const char* line);

// Cuts input bytes into lines. Each line of at most kLineBuffer - 1 bytes goes to the handler as
// NUL-terminated text (parsing it stops at its first NUL, as for any C string); a longer one is
// dropped whole, however its bytes arrive. Memory is the one line buffer.
class LineSplitter {
 public:
  using LineHandler = std::function<void(const char* line)>;
  void feed(std::string_view bytes, const LineHandler& handle);
  // End of input: a last line without its line feed still counts.
  void finish(const LineHandler& handle);

 private:
  char line_[kLineBuffer + 1] = {};
  std::size_t used_ = 0;
  bool overlong_ = false;  // the current line is too long: its bytes are dropped up to its end
};

// Reads `fd` and hands every command or refresh request to `handOff`, in order; returns at end
// of input or on a read error.
void readCommands(int fd, const std::function<void(Command)>& handOff);

// The commands read and waiting for the main queue, bounded: the reader waits while it is full.
// Shared by the reader thread and the main queue.
class CommandInbox {
 public:
  explicit CommandInbox(std::size_t capacity) : capacity_(capacity) {}
  // Reader: waits for room, then adds `command`. True when the main queue must be asked to
  // drain the inbox (it stopped when the inbox ran empty).
  bool put(Command command);
  // Main queue: moves up to `max` commands into `out`; true when more wait.
  bool take(std::vector<Command>& out, std::size_t max);

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Command> commands_;
  bool drained_ = true;  // the main queue emptied the inbox and waits to be asked again
};

// Main queue: performs a batch of the inbox's commands and asks for the next batch while more
// wait, unless kMaxInFlight commands are out; a confirmation then resumes it.
void drainInbox(Bridge& bridge);

// The options a command code carries: the position for 24, the skip interval for 17 and 18.
foundation::Value optionsFor(std::int32_t code, double value);

// Sends `code` to the player listed under `bundle`, and asks for a refresh once it is confirmed.
// Does nothing for a bundle not in the latest snapshot or when the library cannot send commands.
void sendTo(Bridge& bridge, const std::optional<std::string>& bundle, std::int32_t code,
            double value);

// Carries out a handed-off command on the main queue.
void perform(Bridge& bridge, const Command& command);

}  // namespace bridge
