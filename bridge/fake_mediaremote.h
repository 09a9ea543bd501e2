// Test support for the bridge's in-process tests: a fake now-playing library answering from plain
// data, a clock moved by hand, and a Bridge wired to both that collects its output lines. Answers
// are held back like blocks queued on the main queue until deliver() runs them.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/state.h"

namespace bridge::fakes {

using Duration = std::chrono::milliseconds;

// Blocks scheduled "after" a delay run when the clock is moved past their time, in time order.
class ManualClock {
 public:
  // Due times count from the clock's own now_, with anything finer than a millisecond cut off.
  // Nothing runs here: even a block with zero delay waits for the next advance, and
  // advance(Duration(0)) is enough to run it.
  void schedule(dispatch::Clock::duration delay, std::function<void()> block) {
    timers_.push_back(
        {now_ + std::chrono::duration_cast<Duration>(delay), sequence_++, std::move(block)});
  }

  void advance(Duration by) {
    const Duration target = now_ + by;
    // The list is searched afresh on each pass because the block just run may have scheduled
    // another that also falls due by target.
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->due <= target && (next == timers_.end() || it->due < next->due ||
                                  (it->due == next->due && it->sequence < next->sequence))) {
          next = it;
        }
      }
      if (next == timers_.end()) break;
      // The clock stands at the block's due time while it runs, so delays it asks for count from
      // there. A block due at 150 that schedules another 60 later makes it due at 210, and a
      // single advance of 210 from 0 runs both.
      now_ = next->due;
      // The block is moved out and its entry erased before the call, since a block that schedules
      // may reallocate timers_ and invalidate next.
      auto block = std::move(next->block);
      timers_.erase(next);
      block();
    }
    now_ = target;
  }

  Duration now() const { return now_; }
  std::size_t scheduled() const { return timers_.size(); }

 private:
  struct Timer {
    Duration due;
    // Breaks ties between equal due times, so such blocks run in the order they were scheduled.
    int sequence;
    std::function<void()> block;
  };
  Duration now_{0};
  int sequence_ = 0;
  std::vector<Timer> timers_;
};

// Tests keep the shared pointer that add returns and may change a client later: info and state are
// read when an answer is delivered, not when it is asked for.
struct FakeClient {
  std::optional<std::string> bundle{};
  std::optional<std::string> parent{};
  bool resolves = true;
  foundation::Value info{};
  std::uint32_t state = 0;
};

// pathCreate makes paths with resolved false; only resolvePath hands out one with it true, which
// the per-player functions need to find the client.
struct FakePath {
  std::shared_ptr<FakeClient> client;
  bool resolved = false;
};

struct SentCommand {
  std::int32_t code;
  foundation::Value options;
  std::shared_ptr<FakeClient> client;
};

class FakeMediaRemote {
 public:
  std::shared_ptr<FakeClient> add(FakeClient client) {
    clients.push_back(std::make_shared<FakeClient>(std::move(client)));
    return clients.back();
  }

  // The returned functions capture this, so the fake must stay in place for as long as they, or
  // answers made by them, can still run.
  Functions functions() {
    Functions f;
    f.getClient = [this](dispatch::Queue&, const mediaremote::ClientCompletion& done) {
      // Counted at the call, so a function listed in silent still counts although its completion
      // never runs.
      ++calls["getClient"];
      answer("getClient", [this, done] { done(active); });
    };
    f.getClients = [this](dispatch::Queue&, const mediaremote::ClientsCompletion& done) {
      ++calls["getClients"];
      // The list is fixed at the call: clients added or cleared before delivery don't change this
      // answer, whereas getClient reads active only on delivery.
      foundation::Array list;
      for (auto& client : clients) list.emplace_back(foundation::Object(client));
      answer("getClients", [list, done] { done(foundation::Value(list)); });
    };
    f.clientBundle = [](const foundation::Object& client) -> const char* {
      auto& bundle = fakeClient(client)->bundle;
      // The pointer refers to the client's own string and holds only while that client lives and
      // its bundle is unchanged.
      return bundle ? bundle->c_str() : nullptr;
    };
    f.clientParent = [](const foundation::Object& client) -> const char* {
      auto& parent = fakeClient(client)->parent;
      return parent ? parent->c_str() : nullptr;
    };
    f.localOrigin = [] { return origin(); };
    f.pathCreate = [](const foundation::Object& o, const foundation::Object& client,
                      const foundation::Object& player) -> foundation::Object {
      // Only the local origin with a null player gives a path.
      if (o != origin() || player) return nullptr;
      return std::make_shared<FakePath>(FakePath{fakeClient(client), false});
    };
    f.resolvePath = [this](const foundation::Object& path, dispatch::Queue&,
                           const mediaremote::ResolveCompletion& done) {
      auto unresolved = std::static_pointer_cast<const FakePath>(path);
      std::shared_ptr<FakePath> resolved;
      // A client that does not resolve still gets its completion, with a null path; to have no
      // completion at all, put the function's name in silent.
      if (unresolved->client->resolves) {
        resolved = std::make_shared<FakePath>(FakePath{unresolved->client, true});
      }
      answer("resolvePath", [resolved, done] { done(resolved, nullptr); });
    };
    f.infoForPlayer = [this](const foundation::Object& path, const foundation::Object& request,
                             dispatch::Queue&, const mediaremote::InfoCompletion& done) {
      ++calls["infoForPlayer"];
      requests.push_back(request);
      auto client = resolvedClient(path);
      answer("infoForPlayer", [client, done] { done(client->info); });
    };
    f.stateForPlayer = [this](const foundation::Object& path, dispatch::Queue&,
                              const mediaremote::StateCompletion& done) {
      ++calls["stateForPlayer"];
      auto client = resolvedClient(path);
      answer("stateForPlayer", [client, done] { done(client->state); });
    };
    f.sendToPlayer = [this](std::int32_t code, const foundation::Value& options,
                            const foundation::Object& path, std::uint32_t flags, dispatch::Queue&,
                            const mediaremote::CommandCompletion& done) {
      // Recorded at the call, before any confirmation, so tests can see commands that are sent but
      // still unconfirmed.
      sent.push_back({code, options, resolvedClient(path)});
      answer("sendToPlayer", [done] { done(0, nullptr); });
    };
    return f;
  }

  // Runs the held-back answers in order, including those they lead to.
  void deliver() {
    while (!answers.empty()) {
      auto next = std::move(answers.front());
      // Taken off the queue before it runs, because an answer may lead to further calls that
      // append to answers. The clock stays put, so delays asked for meanwhile wait for advance.
      answers.pop_front();
      next();
    }
  }

  std::vector<std::shared_ptr<FakeClient>> clients;
  std::shared_ptr<FakeClient> active;
  std::set<std::string> silent;  // functions whose completions never run
  std::map<std::string, int> calls;
  std::vector<foundation::Object> requests;
  std::vector<SentCommand> sent;
  std::deque<std::function<void()>> answers;

 private:
  static std::shared_ptr<FakeClient> fakeClient(const foundation::Object& client) {
    return std::const_pointer_cast<FakeClient>(std::static_pointer_cast<const FakeClient>(client));
  }
  static std::shared_ptr<FakeClient> resolvedClient(const foundation::Object& path) {
    auto resolved = std::static_pointer_cast<const FakePath>(path);
    return resolved->resolved ? resolved->client : nullptr;
  }
  // One object shared by all fakes; pathCreate compares the pointer, not the number it holds.
  static const foundation::Object& origin() {
    static const foundation::Object local = std::make_shared<int>(0);
    return local;
  }
  void answer(const std::string& function, std::function<void()> block) {
    // silent is consulted at the call, so adding a name later does not hold back answers already
    // queued.
    if (!silent.count(function)) answers.push_back(std::move(block));
  }
};

// The output as a list of lines. While `holding`, a line handed over waits as behind a reader that
// does not read, until release() writes it or a newer line withdraws it.
struct LineCollector final : LineSink {
  explicit LineCollector(std::vector<std::string>& written) : lines(written) {}
  void submit(std::string line, CarriedArt art) override {
    // Replaces a line still waiting, which then never reaches lines.
    waiting.emplace(std::move(line), std::move(art));
    if (!holding) release();
  }
  std::optional<CarriedArt> withdraw() override {
    if (!waiting) return std::nullopt;
    CarriedArt art = std::move(waiting->second);
    waiting.reset();
    return art;
  }
  // Leaves holding as it is, so with it set the next line submitted waits again.
  void release() {
    if (waiting) lines.push_back(std::move(waiting->first));
    waiting.reset();
  }

  std::vector<std::string>& lines;
  bool holding = false;
  std::optional<std::pair<std::string, CarriedArt>> waiting;
};

// A bridge on the fake library and the manual clock, collecting the lines it writes.
struct Harness {
  // The bridge keeps pointers and callbacks into this object, so a Harness must not be copied or
  // moved once built.
  Harness() {
    bridge.mr = mr.functions();
    bridge.queue = &dispatch::mainQueue();
    bridge.after = [this](dispatch::Clock::duration delay, std::function<void()> block) {
      clock.schedule(delay, std::move(block));
    };
    bridge.output = &output;
  }

  // The players of the last line, by bundle identifier.
  std::map<std::string, nlohmann::json> lastPlayers() const {
    std::map<std::string, nlohmann::json> players;
    const nlohmann::json line = lastLine();
    for (const auto& player : line["players"])
      players[player["bundle"].get<std::string>()] = player;
    return players;
  }

  // Needs at least one written line; a line that is not valid JSON makes parse throw.
  nlohmann::json lastLine() const { return nlohmann::json::parse(lines.back()); }

  ManualClock clock;
  FakeMediaRemote mr;
  Bridge bridge;
  std::vector<std::string> lines;
  LineCollector output{lines};
};

// Information as the now-playing library reports it.
inline foundation::Value info(
    std::initializer_list<std::pair<const char*, foundation::Value>> items) {
  foundation::Map map;
  for (const auto& [key, value] : items) map.emplace(key, value);
  return foundation::Value(std::move(map));
}

inline constexpr const char kTitle[] = "kMRMediaRemoteNowPlayingInfoTitle";

}  // namespace bridge::fakes
