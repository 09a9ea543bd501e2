// The MPRIS players on the session bus, kept current from bus signals: who owns each
// org.mpris.MediaPlayer2.NAME, its DesktopEntry, and the properties its information is made of
// (Metadata, Rate, PlaybackStatus, and the Position as last read), and which player started
// playing most recently (the active one). Players signal every property but the position, so the
// information of a player costs at most one bus call, for its position, and none while the last
// one is younger than its re-read time (kPositionMinAge to kPositionMaxAge); a player that answers
// late or never costs its own freshness only, never another player's. Lives on the main queue with
// the bus connection; every method and callback runs there.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/dbus_value.h"
#include "platform/mediaremote/deadline_timer.h"
#include "platform/mediaremote/player_name.h"

namespace mediaremote {

inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// How long an information answer waits for the player's position before it goes out with the
// position last read (stamped with the time it was read).
inline constexpr std::chrono::milliseconds kPositionWait{200};
// How long a position read stays good for the information while the player changes neither its
// status, its rate nor its track, and does not seek. The information carries the position with
// the time it was read and the rate it moves at, so a reader projects it to any later moment; a
// fresh read only corrects a player that stalled without saying so (MPRIS asks for a Seeked signal
// then, but a buffering player may not send one), and costs a wakeup of its own (for the answer)
// besides the refresh's: on an idle desktop each wakeup costs about as much as a whole refresh.
// So the time starts short after every change and doubles each time a read finds the position
// where it was projected to be (see nextPositionAge), up to a bound that keeps a player stalled
// without a word (a stream buffering) wrong for at most half a minute.
inline constexpr std::chrono::seconds kPositionMinAge{10};
inline constexpr std::chrono::seconds kPositionMaxAge{30};
// How far a read may be from its projection and still confirm it, in µs.
inline constexpr double kPositionDriftMicros = 500000;
// How long readiness waits, from the listing, for the players it found to answer their first
// reads; a player slower than that is listed in a later change once it answers. Longer than the
// position wait: a player that answers just after it gives a second line right after the first,
// and a busy machine (or a sanitizer build) can take a few hundred milliseconds to answer.
inline constexpr std::chrono::milliseconds kFirstAnswerWait{500};

struct PropertyMap;
class WholeReads;

// The time the next position read waits for, after a read of `read` µs: twice `age` (at most
// kPositionMaxAge) when the last position was current and the read finds it where it projected
// to (`last` µs at `lastAt`, moving at `rate`, read `elapsed` seconds later), else kPositionMinAge.
std::chrono::seconds nextPositionAge(std::chrono::seconds age, bool current, double last,
                                     double rate, double elapsed, double read);

using InfoAnswer = std::function<void(foundation::Value info)>;

struct PlayerRecord {
  std::string busName;             // org.mpris.MediaPlayer2.NAME
  std::string owner;               // unique name of the owning connection
  std::uint64_t id = 0;            // tells this record from earlier ones of the same name
  std::string desktopEntry;        // empty when the player has none
  std::string status;              // PlaybackStatus as last seen
  std::uint64_t playingSince = 0;  // order in which players started playing; 0 = never
  foundation::Map properties;      // Metadata (the keys the information uses) and Rate
  foundation::Value position;      // Position in µs as last read; nil when never read
  foundation::Date positionReadAt{};
  // Whether the position last read (or signalled by a seek) still projects, and when it came.
  bool positionCurrent = false;
  std::chrono::steady_clock::time_point positionKnownAt{};
  std::chrono::seconds positionMaxAge = kPositionMinAge;  // see nextPositionAge
  // The information made of the above, kept until any of it changes; nil when it must be made.
  foundation::Value info;
  int firstAnswers = 2;  // root and player properties not yet answered once
  bool awaited = false;  // found by the first listing: readiness waits for it, a short while

  // Reads in flight, each at most one at a time; a change announced meanwhile reads again.
  struct Read {
    bool inFlight = false, again = false;
  };
  Read rootRead, propertiesRead;
  bool readingPosition = false, positionLate = false;
  std::chrono::steady_clock::time_point positionAskedAt{};
  std::vector<InfoAnswer> positionWaiters;  // information answers waiting for the position

  // Listed as a client once both its first reads have answered (or failed).
  bool introduced() const { return firstAnswers == 0; }
};

class PlayerRegistry : public std::enable_shared_from_this<PlayerRegistry> {
 public:
  // Receives a set of Change bits each time the players change.
  using ChangeHandler = std::function<void(unsigned changes)>;
  // Runs once the registry is ready; gets null when the registry went away first.
  using Waiter = std::function<void(const PlayerRegistry*)>;

  PlayerRegistry(std::shared_ptr<BusConnection> connection, ChangeHandler onChange);
  // Hands every waiter a null registry and every information answer nil.
  ~PlayerRegistry();
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  // Subscribes to the signals, then lists the players already on the bus.
  void start();
  // Runs `waiter` now when the players are known (listed, and the players found then answered or
  // timed out), else as soon as they are.
  void whenReady(Waiter waiter);

  // The players by bus name, introduced or not.
  const std::map<std::string, PlayerRecord>& players() const { return players_; }
  // The player of `busName` while `owner` owns it; null otherwise.
  const PlayerRecord* find(const std::string& busName, const std::string& owner) const;
  // The playing player that started most recently, or null when none plays.
  const PlayerRecord* active() const;

  // The player properties of `busName` owned by `owner` with the position last read while it
  // still projects (see kPositionMinAge), else with one read now, within kPositionWait, or the
  // last one when the player is slower; nil for a player that is gone or owned by another
  // connection.
  void information(const std::string& busName, const std::string& owner, InfoAnswer done);

 private:
  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*);
  bool addMatch(const char* rule, sd_bus_message_handler_t handler);
  void list();
  void lookUpPlayers(sd_bus_message* names);
  void lookUpOwner(const std::string& name);
  void ownerChanged(const std::string& name, const std::string& newOwner);
  PlayerRecord& addRecord(const std::string& name, const std::string& owner);
  void erase(std::map<std::string, PlayerRecord>::iterator it);

  // The reads of one player. Each answer finds its record again by name and id, so an answer
  // for a player that left (or came back under a new owner) is dropped.
  void readRoot(PlayerRecord& record);
  void readProperties(PlayerRecord& record);
  // What one GetAll answer changes in its record, as Change bits.
  using Apply = unsigned (PlayerRegistry::*)(PlayerRecord&, const foundation::Value&);
  void readAll(PlayerRecord& record, const char* interface, PlayerRecord::Read PlayerRecord::*read,
               Apply apply);
  void allRead(PlayerRecord& record, const char* interface, PlayerRecord::Read PlayerRecord::*read,
               Apply apply, const foundation::Value& properties);
  unsigned applyRoot(PlayerRecord& record, const foundation::Value& properties);
  unsigned applyProperties(PlayerRecord& record, const foundation::Value& properties);
  void readWhole(const std::string& owner, const char* interface, PropertyMap cut,
                 const std::function<void(foundation::Value)>& done);
  void readPosition(PlayerRecord& record);
  // Takes a position the player read or signalled as the one the information projects from.
  static void knowPosition(PlayerRecord& record, foundation::Value position);
  // Sets the time until the next read from how well the last position projected to `read`.
  static void confirmPosition(PlayerRecord& record, const foundation::Value& read);
  void firstAnswer(PlayerRecord& record, unsigned& changes);
  void answerPosition(PlayerRecord& record);
  // Lets the information answers of every position read older than kPositionWait go out.
  void positionsLate();
  PlayerRecord* recordFor(const std::string& name, std::uint64_t id);

  unsigned storeProperties(PlayerRecord& record, const foundation::Value& properties);
  unsigned playerChanged(PlayerRecord& record, const std::string& interface,
                         const foundation::Value& changed, const foundation::Value& invalidated);
  unsigned setStatus(PlayerRecord& record, const std::string& status);
  std::string activeName() const;
  void report(const std::string& activeBefore, unsigned changes);
  bool ready() const;
  void flushWaiters();
  // Ends readiness's wait for the players of the listing once kFirstAnswerWait has passed.
  void limitFirstAnswerWait();

  std::shared_ptr<BusConnection> connection_;
  ChangeHandler onChange_;
  std::vector<SlotPtr> matches_;
  DeadlineTimer positionDeadline_;  // armed while a position read is younger than kPositionWait
  asio::steady_timer firstAnswerDeadline_;
  std::map<std::string, PlayerRecord> players_;
  std::vector<Waiter> waiters_;
  std::unique_ptr<WholeReads> wholeReads_;  // made at the first answer sd-bus could not read whole
  std::uint64_t playCounter_ = 0;
  std::uint64_t recordCounter_ = 0;
  bool listed_ = false;
};

}  // namespace mediaremote
