// The bridge's long-lived state and its seams. Everything here belongs to the main queue: only
// blocks running there read or write it, and every step that does checks so
// (DISPATCH_ASSERT_ON_QUEUE on `queue`). In the process there is one Bridge, made by vant_run;
// tests make their own with fake functions, a hand-driven scheduler and a line collector.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bridge/mediaremote.h"
#include "platform/dispatch/queue.h"

namespace bridge {

using PathMap = std::map<std::string, foundation::Object, std::less<>>;  // bundle -> player path
using ArtMemory = std::map<std::string, std::string, std::less<>>;  // bundle -> artwork identity

// Runs a block on the main queue after a delay.
using Scheduler = std::function<void(dispatch::Clock::duration, std::function<void()>)>;
// Writes one complete output line (its bytes end with the line feed) and flushes it.
using LineWriter = std::function<void(std::string_view)>;

struct Bridge {
  Functions mr;                       // the now-playing function slots
  foundation::Object artworkRequest;  // null: information queries go without one
  PathMap paths;                      // players of the latest snapshot line
  ArtMemory artSent;                  // artwork identity last sent, per bundle
  bool pending = false;               // a refresh is scheduled and has not started
  dispatch::Queue* queue = nullptr;   // where the now-playing library answers: the main queue
  Scheduler after;
  LineWriter writeLine;
  std::string line;  // output buffer, reused from line to line
};

}  // namespace bridge
