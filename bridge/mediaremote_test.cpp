#include "bridge/mediaremote.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bridge {
namespace {

// Written out separately from the table in the code under test, so a misspelt, moved or dropped
// symbol there fails a test. Tests below refer to names by index, so the order matters here too.
const std::vector<std::string> kNames = {
    "MRMediaRemoteRegisterForNowPlayingNotifications",
    "MRMediaRemoteGetNowPlayingClient",
    "MRMediaRemoteGetNowPlayingClients",
    "MRNowPlayingClientGetBundleIdentifier",
    "MRNowPlayingClientGetParentAppBundleIdentifier",
    "MRMediaRemoteGetLocalOrigin",
    "MRNowPlayingPlayerPathCreate",
    "MRMediaRemoteNowPlayingResolvePlayerPath",
    "MRMediaRemoteGetNowPlayingInfoForPlayer",
    "MRMediaRemoteGetPlaybackStateForPlayer",
    "MRMediaRemoteSendCommandToPlayer",
    "MRPlaybackQueueRequestCreate",
    "MRPlaybackQueueRequestSetIncludeArtwork",
    "MRPlaybackQueueRequestSetIncludeInfo",
};

// Only its address is used, as a non-null symbol; it is stored under many signatures and must not
// be called through them.
void placeholder() {}

// Resolves with every name present except `missing`, recording the order of the lookups.
std::optional<Library> resolveWithout(const std::string& missing,
                                      std::vector<std::string>* order = nullptr) {
  // The name is recorded before the decision, so a withheld symbol still appears in the order.
  return resolveFunctions([&](const char* name) -> void* {
    if (order) order->push_back(name);
    return name == missing ? nullptr : reinterpret_cast<void*>(&placeholder);
  });
}

TEST(MediaRemoteTest, LooksUpAllFourteenNamesInOrder) {
  std::vector<std::string> order;
  // No symbol has an empty name, so nothing is withheld.
  auto library = resolveWithout("", &order);
  ASSERT_TRUE(library);
  EXPECT_EQ(order, kNames);
  EXPECT_TRUE(library->slots.getClient && library->slots.sendToPlayer &&
              library->slots.clientParent && library->registerForNotifications &&
              library->requestSetIncludeInfo);
}

TEST(MediaRemoteTest, RequiredFunctionsStopTheBridgeOptionalOnesLeaveEmptySlots) {
  const std::map<std::string, bool> required = {
      {kNames[0], true},   {kNames[1], true},   {kNames[2], true},   {kNames[3], true},
      {kNames[4], false},  {kNames[5], true},   {kNames[6], true},   {kNames[7], true},
      {kNames[8], true},   {kNames[9], true},   {kNames[10], false}, {kNames[11], false},
      {kNames[12], false}, {kNames[13], false},
  };
  for (const auto& [name, isRequired] : required) {
    std::vector<std::string> order;
    auto library = resolveWithout(name, &order);
    EXPECT_EQ(!library, isRequired) << name;
    // A missing required function does not end the loop early: the result is rejected only after
    // all fourteen lookups.
    EXPECT_EQ(order.size(), 14u) << name;
  }
  auto library = resolveWithout(kNames[10]);
  ASSERT_TRUE(library);
  // A std::function assigned a null function pointer is empty, which is how callers can test for
  // an absent optional function.
  EXPECT_FALSE(library->slots.sendToPlayer);
  EXPECT_FALSE(resolveWithout(kNames[4])->slots.clientParent);
}

// What the request functions below were called with, in order.
std::vector<std::string> gRequestLog;

struct RequestCalls {
  static mediaremote::Object create(std::int64_t location, std::int64_t length) {
    gRequestLog.push_back("create " + std::to_string(location) + " " + std::to_string(length));
    return std::make_shared<int>(7);
  }
  static void artwork(const mediaremote::Object&, double width, double height) {
    gRequestLog.push_back("artwork " + std::to_string(int(width)) + "x" +
                          std::to_string(int(height)));
  }
  static void info(const mediaremote::Object&, bool include) {
    gRequestLog.push_back(include ? "info true" : "info false");
  }
};

TEST(MediaRemoteTest, ArtworkRequestNeedsAllThreeRequestFunctions) {
  Library library;
  library.requestCreate = &RequestCalls::create;
  library.requestSetIncludeArtwork = &RequestCalls::artwork;
  library.requestSetIncludeInfo = &RequestCalls::info;
  gRequestLog.clear();
  EXPECT_TRUE(makeArtworkRequest(library));
  // The order comes from makeArtworkRequest, not from the order of the assignments above.
  EXPECT_EQ(gRequestLog, (std::vector<std::string>{"create 0 1", "info true", "artwork 600x600"}));

  library.requestSetIncludeInfo = nullptr;
  gRequestLog.clear();
  EXPECT_FALSE(makeArtworkRequest(library));
  // All three pointers are checked before the first call, so no half-configured request is
  // created.
  EXPECT_TRUE(gRequestLog.empty());
}

TEST(MediaRemoteTest, MissingLibraryLoadsNothing) {
  // The path contains a slash, so it reaches dlopen unchanged instead of being resolved beside
  // this library.
  EXPECT_FALSE(loadMediaRemote("/nonexistent/libmediaremote.so"));
}

}  // namespace
}  // namespace bridge
