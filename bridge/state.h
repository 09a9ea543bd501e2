// The bridge's long-lived state and its seams. Everything here belongs to the main queue: only
// blocks running there read or write it, and every step that does checks so
// (DISPATCH_ASSERT_ON_QUEUE on `queue`). In the process there is one Bridge, made by vant_run;
// tests make their own with fake functions, a hand-driven scheduler and a line collector.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/mediaremote.h"
#include "platform/dispatch/queue.h"

namespace bridge {

using PathMap = std::map<std::string, foundation::Object, std::less<>>;  // bundle -> player path
using ArtMemory = std::map<std::string, std::string, std::less<>>;  // bundle -> artwork identity

// The artwork bytes last sent per bundle, beside their identity: a cover rewritten in place keeps
// its URL, title and length, and only its bytes tell it apart. The bytes object itself is only
// watched (the now-playing library hands out the same one while a cover is unchanged), so the
// fingerprint is taken once per object, not at every refresh.
struct SentBytes {
  std::weak_ptr<const foundation::Bytes> bytes;
  std::uint64_t digest = 0;
};
using ArtVersions = std::map<std::string, SentBytes, std::less<>>;

// The artwork a line carries: bundle -> the identity it was sent under.
using CarriedArt = std::vector<std::pair<std::string, std::string>>;

// Where snapshot lines go. A line handed over may be replaced by a newer one before it starts
// going out (lines are whole snapshots), so its artwork may never reach the reader: withdraw()
// takes such a line back and says what it carried, so that the next line carries it again.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Hands over a complete line, ending with its line feed. Never waits for the reader.
  virtual void submit(std::string line, CarriedArt art) = 0;
  // The artwork of the line handed over last, when that line has not started going out; it is
  // then never written.
  virtual std::optional<CarriedArt> withdraw() = 0;
};

// Runs a block on the main queue after a delay.
using Scheduler = std::function<void(dispatch::Clock::duration, std::function<void()>)>;

class CommandInbox;

struct Bridge {
  Functions mr;                       // the now-playing function slots
  foundation::Object artworkRequest;  // null: information queries go without one
  PathMap paths;                      // players of the latest snapshot line
  ArtMemory artSent;                  // artwork identity last sent, per bundle
  ArtVersions artVersions;            // artwork bytes last sent, per bundle
  bool pending = false;               // a refresh is scheduled and has not started
  dispatch::Queue* queue = nullptr;   // where the now-playing library answers: the main queue
  Scheduler after;
  LineSink* output = nullptr;
  std::string line;  // output buffer

  // Commands: those sent and not yet confirmed, the reader's inbox (null when commands are
  // performed directly), and the refresh that follows confirmed commands.
  std::size_t commandsInFlight = 0;
  bool drainWaits = false;  // the inbox is not drained until a command in flight is confirmed
  CommandInbox* inbox = nullptr;
  bool settleArmed = false;  // a refresh after confirmed commands is scheduled
  bool settleAgain = false;  // and a command was confirmed since it was scheduled
};

}  // namespace bridge
