// Synchronous-looking helpers over the now-playing functions for tests: each starts one call
// with the main queue, runs the main queue (bounded) until the answer came, and reports both
// the answer and how many times the completion ran. Test main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/mediaremote/mediaremote.h"

namespace testing_support {

using foundation::Object;
using foundation::Value;

inline constexpr auto kAnswerLimit = std::chrono::seconds(5);

template <typename T>
struct Answer {
  std::optional<T> value;
  int calls = 0;
};

// `start` receives the completion to hand to the library.
template <typename T>
std::shared_ptr<Answer<T>> ask(const std::function<void(std::function<void(T)>)>& start) {
  auto answer = std::make_shared<Answer<T>>();
  start([answer](T v) {
    answer->value = std::move(v);
    ++answer->calls;
  });
  dispatch::runMainUntil([&] { return answer->calls > 0; }, kAnswerLimit);
  return answer;
}

inline Value clients() {
  auto a =
      ask<Value>([](auto done) { MRMediaRemoteGetNowPlayingClients(dispatch::mainQueue(), done); });
  return a->value.value_or(Value());
}

// The client whose bundle identifier is `bundle`, or null.
inline Object clientFor(const std::string& bundle) {
  Value all = clients();
  if (!all.array()) return nullptr;
  for (const Value& c : *all.array()) {
    const char* b = c.object() ? MRNowPlayingClientGetBundleIdentifier(*c.object()) : nullptr;
    if (b && bundle == b) return *c.object();
  }
  return nullptr;
}

// The parent of `bundle`'s client: "<none>" without one, "<absent>" when there is no client.
inline std::string parentOf(const std::string& bundle) {
  Object client = clientFor(bundle);
  if (!client) return "<absent>";
  const char* parent = MRNowPlayingClientGetParentAppBundleIdentifier(client);
  return parent ? parent : "<none>";
}

// The active client's bundle identifier, "" when there is none.
inline std::string activeBundle() {
  auto a =
      ask<Object>([](auto done) { MRMediaRemoteGetNowPlayingClient(dispatch::mainQueue(), done); });
  if (!a->value || !*a->value) return "";
  const char* b = MRNowPlayingClientGetBundleIdentifier(*a->value);
  return b ? b : "<no bundle>";
}

inline Object resolve(const Object& client) {
  Object path = MRNowPlayingPlayerPathCreate(MRMediaRemoteGetLocalOrigin(), client, nullptr);
  auto a = ask<Object>([&](auto done) {
    MRMediaRemoteNowPlayingResolvePlayerPath(
        path, dispatch::mainQueue(),
        [done](const Object& resolved, const Object&) { done(resolved); });
  });
  return a->value.value_or(nullptr);
}

inline Object resolveBundle(const std::string& bundle) {
  Object client = clientFor(bundle);
  return client ? resolve(client) : nullptr;
}

inline std::shared_ptr<Answer<Value>> info(const Object& resolved, const Object& request = {}) {
  return ask<Value>([&](auto done) {
    MRMediaRemoteGetNowPlayingInfoForPlayer(resolved, request, dispatch::mainQueue(), done);
  });
}

inline std::shared_ptr<Answer<std::uint32_t>> state(const Object& resolved) {
  return ask<std::uint32_t>([&](auto done) {
    MRMediaRemoteGetPlaybackStateForPlayer(resolved, dispatch::mainQueue(), done);
  });
}

inline std::shared_ptr<Answer<std::uint32_t>> command(std::int32_t code, const Value& options,
                                                      const Object& resolved) {
  return ask<std::uint32_t>([&](auto done) {
    MRMediaRemoteSendCommandToPlayer(code, options, resolved, 0, dispatch::mainQueue(),
                                     [done](std::uint32_t status, const Object&) { done(status); });
  });
}

// Checks `condition` until it holds or `limit` passed, running the main queue in between.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
