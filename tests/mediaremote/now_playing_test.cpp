// The now-playing library against real MPRIS players (mpris-test-player) on a private session
// bus: clients, active client, path resolution, information, state, artwork, commands and
// notifications. The library runs in this process on the main queue, which the test runs in
// bounded slices; every player and the bus daemon are stopped by pid.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

#include "child_process.h"
#include "library_calls.h"
#include "platform/foundation/notification_center.h"
#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/player_command.h"
#include "private_bus.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace testing_support;
using foundation::Map;
using namespace mediaremote;

// One private session bus shared by the tests here: gtest runs SetUp before the first test and
// TearDown after the last, and a fatal failure in SetUp keeps the tests from running at all.
// Because the bus outlives each test, every test gives its players names no other test uses, so a
// player still disappearing cannot be mistaken for a new one.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(bus.start()) << "no private dbus-daemon"; }
  void TearDown() override { bus.kill(); }
  PrivateBus bus;
};

// The initialiser registers the environment before main runs. Nothing reads the pointer, and gtest
// owns the object and deletes it, so it must not be deleted here.
[[maybe_unused]] auto* const kBus = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Starts a player and returns once it has printed that it owns its bus name. Gives null when the
// spawn failed or the line did not come within waitForLine's five seconds. Owning the name does
// not mean the library has heard of it yet, so callers still wait with eventually(). Dropping the
// returned pointer kills the player.
std::unique_ptr<ChildProcess> startPlayer(const std::string& name,
                                          std::vector<std::string> options = {}) {
  std::vector<std::string> argv{MPRIS_TEST_PLAYER, "--name", name};
  argv.insert(argv.end(), options.begin(), options.end());
  auto player = ChildProcess::spawn(argv);
  if (player && player->waitForLine("owned org.mpris.MediaPlayer2." + name) < 0) return nullptr;
  return player;
}

Value option(std::string_view key, double value) {
  return Value(Map{{std::string(key), Value(value)}});
}

// Wall-clock seconds since the Unix epoch. It has to be the system clock, because the result is
// compared with the sinceEpoch of the library's timestamp; a steady clock counts from an unrelated
// start.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(NowPlayingLibrary, ExportsEveryFunctionByName) {
  // RTLD_NOW resolves the library's function references at once, so an undefined one fails here
  // and not at some later call.
  void* library = dlopen(MEDIAREMOTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc keeps the dlerror state per thread.
  ASSERT_NE(library, nullptr) << dlerror();
  // The lookup uses plain names, so a function exported with a C++ mangled name counts as missing
  // too. EXPECT keeps the loop going, and one run reports every missing name.
  for (const char* name :
       {"MRMediaRemoteRegisterForNowPlayingNotifications", "MRMediaRemoteGetNowPlayingClient",
        "MRMediaRemoteGetNowPlayingClients", "MRNowPlayingClientGetBundleIdentifier",
        "MRNowPlayingClientGetParentAppBundleIdentifier", "MRMediaRemoteGetLocalOrigin",
        "MRNowPlayingPlayerPathCreate", "MRMediaRemoteNowPlayingResolvePlayerPath",
        "MRMediaRemoteGetNowPlayingInfoForPlayer", "MRMediaRemoteGetPlaybackStateForPlayer",
        "MRMediaRemoteSendCommandToPlayer", "MRPlaybackQueueRequestCreate",
        "MRPlaybackQueueRequestSetIncludeArtwork", "MRPlaybackQueueRequestSetIncludeInfo"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

// Two players with the same desktop entry must stay two clients: the entry only becomes the
// parent, while the bundle identifier is the end of the bus name.
TEST(NowPlayingLibrary, ListsPlayersUnderTheirNameWithTheirDesktopEntryAsParent) {
  auto alpha = startPlayer("alpha", {"--desktop-entry", "shared"});
  auto beta = startPlayer("beta", {"--desktop-entry", "shared"});
  auto gamma = startPlayer("gamma");
  ASSERT_TRUE(alpha && beta && gamma);
  EXPECT_TRUE(eventually([] {
    return parentOf("alpha") == "shared" && parentOf("beta") == "shared" &&
           parentOf("gamma") == "<none>";
  }));
  Object client = clientFor("gamma");
  ASSERT_TRUE(client);
  EXPECT_STREQ(MRNowPlayingClientGetBundleIdentifier(client), "gamma");

  gamma->send("set desktop-entry later");
  EXPECT_TRUE(eventually([] { return parentOf("gamma") == "later"; }));
  gamma->send("quit");
  ASSERT_TRUE(gamma->waitForExit());
  // The exit of the process and the library's notice of it are separate events, hence another wait
  // after waitForExit.
  EXPECT_TRUE(eventually([] { return parentOf("gamma") == "<absent>"; }));
  // The client object made earlier keeps its strings.
  EXPECT_STREQ(MRNowPlayingClientGetBundleIdentifier(client), "gamma");
}

// Walks through the order of activity: first plays, then second takes over; when second pauses,
// first is active again because it still plays. Stopping first leaves nobody, since a paused
// player does not count, and a player that quits while playing is dropped as well.
TEST(NowPlayingLibrary, ActiveClientIsThePlayerThatStartedPlayingLast) {
  auto a = startPlayer("first");
  auto b = startPlayer("second");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(eventually([] { return clientFor("second") != nullptr; }));
  // Both players run but neither plays, so there is no active client.
  EXPECT_EQ(activeBundle(), "");
  a->send("status Playing");
  EXPECT_TRUE(eventually([] { return activeBundle() == "first"; }));
  b->send("status Playing");
  EXPECT_TRUE(eventually([] { return activeBundle() == "second"; }));
  b->send("status Paused");
  EXPECT_TRUE(eventually([] { return activeBundle() == "first"; }));
  a->send("status Stopped");
  EXPECT_TRUE(eventually([] { return activeBundle() == ""; }));
  b->send("status Playing");
  EXPECT_TRUE(eventually([] { return activeBundle() == "second"; }));
  b->send("quit");
  ASSERT_TRUE(b->waitForExit());
  EXPECT_TRUE(eventually([] { return activeBundle() == ""; }));
}

// The client object is made once and reused throughout, so what changes between the calls to
// resolve() is the owner of the name on the bus and not the argument.
TEST(NowPlayingLibrary, ResolvesOnlyWhileTheNameHasAnOwner) {
  auto p = startPlayer("resolvable", {"--trackid", "/track/1"});
  ASSERT_TRUE(p);
  Object client;
  ASSERT_TRUE(eventually([&] { return (client = clientFor("resolvable")) != nullptr; }));
  Object resolved = resolve(client);
  ASSERT_TRUE(resolved);

  // Resolution follows the bus's NameOwnerChanged signals, which may arrive a moment after the
  // player has said what it did.
  p->send("vanish");
  ASSERT_GE(p->waitForLine("released org.mpris.MediaPlayer2.resolvable"), 0);
  EXPECT_TRUE(eventually([&] { return !resolve(client); }));
  // The player already printed the same "owned" line at startup. Searching from the current end of
  // the output keeps the wait below from matching that old line.
  std::size_t released = p->lines().size();
  p->send("appear");
  ASSERT_GE(p->waitForLine("owned org.mpris.MediaPlayer2.resolvable", released), 0);
  EXPECT_TRUE(eventually([&] { return resolve(client) != nullptr; }));

  p->send("quit");
  ASSERT_TRUE(p->waitForExit());
  EXPECT_TRUE(eventually([&] { return !resolve(client); }));
  // Answers about a player that is gone still come, once each, and empty.
  auto i = info(resolved);
  // `resolved` dates from when the player was running. ask() would return with calls at 0 after
  // its time limit, so a count of 1 shows that the completion really ran.
  EXPECT_EQ(i->calls, 1);
  EXPECT_TRUE(i->value && i->value->isNil());
  auto s = state(resolved);
  EXPECT_EQ(s->calls, 1);
  EXPECT_EQ(s->value, kStateUnknown);
  auto c = command(0, Value(), resolved);
  EXPECT_EQ(c->calls, 1);
  EXPECT_EQ(c->value, kCommandFailed);
  // Objects of the wrong kind are refused the same way.
  EXPECT_EQ(info(client)->calls, 1);
  EXPECT_FALSE(resolve(nullptr));
}

TEST(NowPlayingLibrary, InformationAndStateFollowThePlayer) {
  auto p = startPlayer("informed", {"--title", "Song", "--artist", "A|B", "--album", "Album",
                                    "--length", "180000000", "--exec", "set position 93500000",
                                    "--exec", "set rate 1.5", "--status", "Paused"});
  ASSERT_TRUE(p);
  Object path;
  ASSERT_TRUE(eventually([&] { return (path = resolveBundle("informed")) != nullptr; }));

  // The two clock readings enclose the question; the timestamp must fall between them, which ties
  // the elapsed time to the moment of this answer.
  double before = nowSeconds();
  auto answer = info(path);
  double after = nowSeconds();
  ASSERT_EQ(answer->calls, 1);
  const Value& v = *answer->value;
  ASSERT_TRUE(v[kInfoTitle].string());
  EXPECT_EQ(*v[kInfoTitle].string(), "Song");
  EXPECT_EQ(*v[kInfoArtist].string(), "A, B");
  EXPECT_EQ(*v[kInfoAlbum].string(), "Album");
  // MPRIS counts in microseconds and the library in seconds: 180000000 becomes 180.0, and the
  // position 93500000 becomes 93.5.
  EXPECT_EQ(v[kInfoDuration].number(), 180.0);
  EXPECT_EQ(v[kInfoElapsedTime].number(), 93.5);
  EXPECT_EQ(v[kInfoPlaybackRate].number(), 0.0);  // paused: the position stands still
  ASSERT_TRUE(v[kInfoTimestamp].date());
  EXPECT_GE(v[kInfoTimestamp].date()->sinceEpoch, before);
  EXPECT_LE(v[kInfoTimestamp].date()->sinceEpoch, after);
  EXPECT_TRUE(v[kInfoArtworkData].isNil());
  EXPECT_TRUE(v[kInfoArtworkIdentifier].isNil());
  EXPECT_EQ(state(path)->value, kStatePaused);

  // Odd values come through as the player sent them; Position is read fresh, unsignalled.
  p->send("set title-number 42");
  p->send("set length NaN");
  p->send("set position 1000000");
  p->send("status Playing");
  // The lines sent above reach the library through the player and the bus, so early answers may
  // mix old and new values. Each round judges a single answer as a whole. The title must stay an
  // integer, and NaN needs isnan because it never equals itself.
  EXPECT_TRUE(eventually([&] {
    Value odd = *info(path)->value;
    return odd[kInfoTitle].integer() && *odd[kInfoTitle].integer() == 42 &&
           odd[kInfoDuration].real() && std::isnan(*odd[kInfoDuration].real()) &&
           odd[kInfoElapsedTime].number() == 1.0 && odd[kInfoPlaybackRate].number() == 1.5;
  }));
  // No further wait is needed: the rate is reported as 0 while paused, so the 1.5 just seen means
  // the library already knows the player is playing.
  EXPECT_EQ(state(path)->value, kStatePlaying);
  p->send("set title ");
  p->send("status Stopped");
  // An empty title must arrive as a present, empty string and not as nil.
  EXPECT_TRUE(eventually([&] {
    Value empty = *info(path)->value;
    return empty[kInfoTitle].string() && empty[kInfoTitle].string()->empty();
  }));
  EXPECT_EQ(state(path)->value, kStateStopped);
}

class ArtworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The length 6 is given because the data contains a zero byte, at which a plain string literal
    // would be cut to four bytes. The space in the file name makes the library decode the %20 in
    // the URL.
    std::ofstream(dir_ + "/cover art.png", std::ios::binary) << std::string("\x89PNG\0\x01", 6);
  }
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ reads
  // its path.
  test_support::TempDir tmp_{"now_playing_art"};
  const std::string dir_ = tmp_.path().string();
};

TEST_F(ArtworkTest, ArtworkBytesComeOnlyWhenTheRequestAsksForThem) {
  std::string url = "file://" + dir_ + "/cover%20art.png";
  auto p = startPlayer("pictured", {"--title", "Cover", "--art", url});
  ASSERT_TRUE(p);
  Object path;
  ASSERT_TRUE(eventually([&] { return (path = resolveBundle("pictured")) != nullptr; }));
  // Three kinds of question are compared: a request with artwork, one with information only, and
  // no request at all. Only the first may bring bytes.
  Object withArt = MRPlaybackQueueRequestCreate(0, 1);
  MRPlaybackQueueRequestSetIncludeInfo(withArt, true);
  MRPlaybackQueueRequestSetIncludeArtwork(withArt, 600.0, 600.0);
  Object infoOnly = MRPlaybackQueueRequestCreate(0, 1);
  MRPlaybackQueueRequestSetIncludeInfo(infoOnly, true);

  // v is kept until the end because the sharing check below compares the addresses of the byte
  // buffers, not their contents; while v lives, its buffer's address cannot be reused.
  Value v = *info(path, withArt)->value;
  EXPECT_EQ(*v[kInfoArtworkIdentifier].string(), url);
  ASSERT_TRUE(v[kInfoArtworkData].bytes());
  EXPECT_EQ(*v[kInfoArtworkData].bytes(), (foundation::Bytes{0x89, 'P', 'N', 'G', 0, 1}));
  EXPECT_TRUE((*info(path)->value)[kInfoArtworkData].isNil());
  EXPECT_TRUE((*info(path, infoOnly)->value)[kInfoArtworkData].isNil());

  // The cover is read once: later answers share its bytes until the file changes.
  EXPECT_EQ((*info(path, withArt)->value)[kInfoArtworkData].bytes(), v[kInfoArtworkData].bytes());
  // The URL stays the same, so only the file itself can reveal the change. The temporary stream
  // closes at the end of this statement, so the nine new bytes are written before the next
  // question, which must already return them.
  std::ofstream(dir_ + "/cover art.png", std::ios::binary) << "new cover";
  Value changed = *info(path, withArt)->value;
  ASSERT_TRUE(changed[kInfoArtworkData].bytes());
  EXPECT_EQ(*changed[kInfoArtworkData].bytes(),
            (foundation::Bytes{'n', 'e', 'w', ' ', 'c', 'o', 'v', 'e', 'r'}));

  // A cover that cannot be read leaves the identifier in place and only the data nil.
  std::string missing = "file://" + dir_ + "/missing.png";
  p->send("set art " + missing);
  EXPECT_TRUE(eventually([&] {
    Value m = *info(path, withArt)->value;
    return m[kInfoArtworkIdentifier].string() && *m[kInfoArtworkIdentifier].string() == missing &&
           m[kInfoArtworkData].isNil();
  }));
}

TEST(NowPlayingLibrary, CommandsReachThePlayerAsMprisCalls) {
  auto p = startPlayer("driven", {"--trackid", "/track/1", "--length", "300000000"});
  ASSERT_TRUE(p);
  Object path;
  ASSERT_TRUE(eventually([&] { return (path = resolveBundle("driven")) != nullptr; }));
  struct Case {
    std::int32_t code;
    Value options;
    const char* recorded;
  };
  // Seconds become microseconds on the way: a skip of 15 is recorded as 15000000, negative for
  // code 18, and the position 93.5 as 93500000 together with the player's track id.
  const Case cases[] = {
      {0, Value(), "called Play"},
      {1, Value(), "called Pause"},
      {2, Value(), "called PlayPause"},
      {3, Value(), "called Stop"},
      {4, Value(), "called Next"},
      {5, Value(), "called Previous"},
      {17, option(kOptionSkipInterval, 15), "called Seek 15000000"},
      {18, option(kOptionSkipInterval, 15), "called Seek -15000000"},
      {24, option(kOptionPlaybackPosition, 93.5), "called SetPosition /track/1 93500000"},
  };
  std::size_t next = p->lines().size();
  for (const auto& c : cases) {
    auto sent = command(c.code, c.options, path);
    EXPECT_EQ(sent->calls, 1) << c.code;
    EXPECT_EQ(sent->value, kCommandSent) << c.code;
    int at = p->waitForLine(c.recorded, next);
    ASSERT_GE(at, 0) << c.recorded;
    // Searching on from just after the match makes the calls arrive in the order sent, and no line
    // can serve two cases.
    next = static_cast<std::size_t>(at) + 1;
  }
  // A code without an MPRIS counterpart completes and reaches nobody: the next call recorded
  // is the one sent after it.
  auto ignored = command(9, Value(), path);
  EXPECT_EQ(ignored->calls, 1);
  EXPECT_EQ(ignored->value, kCommandNoEffect);
  EXPECT_EQ(command(4, Value(), path)->value, kCommandSent);
  ASSERT_GE(p->waitForLine("called Next", next), 0);
  // waitForLine would pass over a stray line before its match; checking the very first new line
  // proves that code 9 left none.
  EXPECT_EQ(p->lines()[next], "called Next");
}

// The same command is sent for the player with a track id above; without one it must report no
// effect. The Play sent afterwards is a marker: as the first new line, it shows that nothing was
// recorded before it.
TEST(NowPlayingLibrary, SetPositionWithoutATrackIdSendsNothing) {
  auto p = startPlayer("trackless");
  ASSERT_TRUE(p);
  Object path;
  ASSERT_TRUE(eventually([&] { return (path = resolveBundle("trackless")) != nullptr; }));
  std::size_t before = p->lines().size();
  EXPECT_EQ(command(24, option(kOptionPlaybackPosition, 10), path)->value, kCommandNoEffect);
  EXPECT_EQ(command(0, Value(), path)->value, kCommandSent);
  ASSERT_GE(p->waitForLine("called Play", before), 0);
  EXPECT_EQ(p->lines()[before], "called Play");
}

struct Observed {
  std::map<std::string, int> counts;
  bool allOnMainQueue = true;
};

// The first call installs the observers, later calls return the same object. It is deliberately
// never freed, because the observers keep a pointer to it and are not removed. allOnMainQueue
// turns false at the first notification delivered elsewhere and stays so.
Observed& observed() {
  static Observed* instance = [] {
    auto* o = new Observed;
    for (std::string_view name : {kInfoDidChange, kIsPlayingDidChange, kApplicationDidChange,
                                  kClientStateDidChange, kPlayerStateDidChange})
      foundation::NotificationCenter::defaultCenter().addObserver(std::string(name), [o, name] {
        ++o->counts[std::string(name)];
        o->allOnMainQueue = o->allOnMainQueue && dispatch::mainQueue().isCurrent();
      });
    return o;
  }();
  return *instance;
}

// Waits until `name` was posted more often than `before` times.
bool postedAgain(std::string_view name, int before) {
  // eventually() tests before it runs the queue, so a notification counted since `before` was read
  // is enough. A name never posted counts as 0.
  return eventually([&] { return observed().counts[std::string(name)] > before; });
}

TEST(NowPlayingLibrary, PlayerChangesArePostedOnTheRegisteredQueue) {
  // Installs the observers before registering, so that no notification comes too early to be
  // counted.
  auto& seen = observed();
  MRMediaRemoteRegisterForNowPlayingNotifications(dispatch::mainQueue());
  auto count = [&](std::string_view name) { return seen.counts[std::string(name)]; };

  // Each count is read before the action meant to raise it; read afterwards, it could already
  // include the notification and the wait would run out.
  int apps = count(kApplicationDidChange), states = count(kClientStateDidChange);
  auto p = startPlayer("noisy", {"--trackid", "/track/1"});
  ASSERT_TRUE(p);
  EXPECT_TRUE(postedAgain(kApplicationDidChange, apps));
  EXPECT_TRUE(postedAgain(kClientStateDidChange, states));

  int infos = count(kInfoDidChange);
  p->send("set title Changed");
  EXPECT_TRUE(postedAgain(kInfoDidChange, infos));

  int playing = count(kIsPlayingDidChange), player = count(kPlayerStateDidChange);
  apps = count(kApplicationDidChange);
  p->send("status Playing");
  EXPECT_TRUE(postedAgain(kIsPlayingDidChange, playing));
  EXPECT_TRUE(postedAgain(kPlayerStateDidChange, player));
  EXPECT_TRUE(postedAgain(kApplicationDidChange, apps));  // it became the active player

  infos = count(kInfoDidChange);
  p->send("seeked 5000000");
  EXPECT_TRUE(postedAgain(kInfoDidChange, infos));

  apps = count(kApplicationDidChange);
  p->send("quit");
  ASSERT_TRUE(p->waitForExit());
  EXPECT_TRUE(postedAgain(kApplicationDidChange, apps));
  // Checked last, so it covers the notifications seen during the whole test.
  EXPECT_TRUE(seen.allOnMainQueue);
}

}  // namespace
