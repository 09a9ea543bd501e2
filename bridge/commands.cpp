// Command lines. Parsing happens on the reader thread and touches nothing shared; sending happens
// on the main queue, which owns `paths`.
#include "bridge/commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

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

// The refresh that shows what confirmed commands did: 150 ms after a confirmation. While one is
// scheduled, later confirmations schedule one more when it fires, so a stream of confirmations
// keeps one timer, not one per command.
void scheduleSettle(Bridge& bridge) {
  bridge.settleArmed = true;
  bridge.settleAgain = false;
  bridge.after(kCommandSettleDelay, [&bridge] {
    bridge.settleArmed = false;
    emit(bridge);
    if (bridge.settleAgain) scheduleSettle(bridge);
  });
}

void commandConfirmed(Bridge& bridge) {
  --bridge.commandsInFlight;
  if (bridge.settleArmed) {
    bridge.settleAgain = true;
  } else {
    scheduleSettle(bridge);
  }
  if (bridge.drainWaits && bridge.commandsInFlight < kMaxInFlight) {
    bridge.drainWaits = false;
    drainInbox(bridge);
  }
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

void LineSplitter::feed(std::string_view bytes, const LineHandler& handle) {
  constexpr std::size_t kLongest = kLineBuffer - 1;  // bytes of a line, its line feed included
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    if (!overlong_ && used_ + take <= kLongest) {
      std::memcpy(line_ + used_, bytes.data(), take);
      used_ += take;
    } else {
      overlong_ = true;
    }
    bytes.remove_prefix(take);
    if (end == std::string_view::npos) return;
    if (!overlong_) {
      line_[used_] = '\0';
      handle(line_);
    }
    used_ = 0;
    overlong_ = false;
  }
}

void LineSplitter::finish(const LineHandler& handle) {
  if (used_ > 0 && !overlong_) {
    line_[used_] = '\0';
    handle(line_);
  }
  used_ = 0;
  overlong_ = false;
}

void readCommands(int fd, const std::function<void(Command)>& handOff) {
  const LineSplitter::LineHandler handle = [&handOff](const char* line) {
    Command command = parseCommandLine(line);
    if (!std::holds_alternative<std::monostate>(command)) handOff(std::move(command));
  };
  LineSplitter lines;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)), handle);
  }
  lines.finish(handle);
}

bool CommandInbox::put(Command command) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return commands_.size() < capacity_; });
  commands_.push_back(std::move(command));
  return std::exchange(drained_, false);
}

bool CommandInbox::take(std::vector<Command>& out, std::size_t max) {
  bool more = false;
  {
    const std::lock_guard lock(mutex_);
    for (; max > 0 && !commands_.empty(); --max) {
      out.push_back(std::move(commands_.front()));
      commands_.pop_front();
    }
    more = !commands_.empty();
    drained_ = !more;
  }
  room_.notify_one();
  return more;
}

void drainInbox(Bridge& bridge) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (bridge.commandsInFlight >= kMaxInFlight) {
    bridge.drainWaits = true;
    return;
  }
  std::vector<Command> batch;
  batch.reserve(kDrainBatch);
  const bool more =
      bridge.inbox->take(batch, std::min(kDrainBatch, kMaxInFlight - bridge.commandsInFlight));
  for (const Command& command : batch) perform(bridge, command);
  if (!more) return;
  if (bridge.commandsInFlight >= kMaxInFlight) {
    bridge.drainWaits = true;
  } else {
    bridge.after(dispatch::Clock::duration::zero(), [&bridge] { drainInbox(bridge); });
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
  ++bridge.commandsInFlight;
  bridge.mr.sendToPlayer(code, optionsFor(code, value), path->second, 0, *bridge.queue,
                         [&bridge](std::uint32_t /*status*/, const foundation::Object& /*unused*/) {
                           commandConfirmed(bridge);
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
