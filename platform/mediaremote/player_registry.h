// The MPRIS players on the session bus, kept current from bus signals: who owns each
// org.mpris.MediaPlayer2.NAME, its DesktopEntry, and the properties its information is made of
// (Metadata, Rate, PlaybackStatus, and the Position as last read), and which player started
// playing most recently (the active one). Players signal every property but the position, so the
// information of a player costs at most one bus call, for its position, and none while the last
// one is fresh (position_freshness.h); a player that answers late or never costs its own freshness
// only, never another player's. The registry owns the players' records and composes their parts
// (player_record.h), the readiness wait (readiness_wait.h) and the bus reads (player_reads.h); it
// alone reads the clocks and hands the time to the decisions of those parts. Lives on the main
// queue with the bus connection; every method and callback runs there.
//
// Where the data goes: a player's signals and the answers to the registry's reads land here. At
// each refresh the bridge (bridge/gather.cpp) asks the now-playing functions (mediaremote.h) for
// the active client, the clients, and each one's information and playback state; those answer from
// here (mediaremote.cpp, player_queries.cpp) on the bridge's queue, and the bridge turns the
// answers into the snapshot line it writes (bridge/snapshot.cpp).
#pragma once

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/deadline_timer.h"
#include "platform/mediaremote/moment.h"
#include "platform/mediaremote/player_reads.h"
#include "platform/mediaremote/player_record.h"
#include "platform/mediaremote/readiness_wait.h"

namespace mediaremote {

class PlayerRegistry : public std::enable_shared_from_this<PlayerRegistry> {
 public:
  // Receives a set of Change bits each time the players change.
  using ChangeHandler = std::function<void(unsigned changes)>;
  using Waiter = ReadinessWait::Waiter;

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
  // What the player of `busName` said while `owner` owns it; null otherwise.
  const PlayerState* find(const std::string& busName, const std::string& owner) const;
  // The playing player that started most recently, or null when none plays.
  const PlayerState* active() const;

  // The player properties of `busName` owned by `owner` with the position last read while it is
  // fresh, else with one read now, within kPositionWait, or the last one when the player is
  // slower; nil for a player that is gone or owned by another connection.
  void information(const std::string& busName, const std::string& owner, InfoAnswer done);

 private:
  using Kind = ReadsInFlight::Kind;

  // Signals and the listing.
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
  PlayerRecord* recordFor(const std::string& name, std::uint64_t id);

  // What players said, taken into their records, as Change bits.
  unsigned playerChanged(PlayerRecord& record, const std::string& interface,
                         const foundation::Value& changed, const foundation::Value& invalidated);
  unsigned storeProperties(PlayerRecord& record, const foundation::Value& properties);
  unsigned apply(PlayerRecord& record, Kind kind, const foundation::Value& properties);
  // Takes a position the player read or signalled as the one the information projects from.
  static void knowPosition(PlayerRecord& record, foundation::Value position, Moment at);

  // The reads of one player. Each answer finds its record again by name and id, so an answer
  // for a player that left (or came back under a new owner) is dropped.
  void read(PlayerRecord& record, Kind kind);
  void allRead(PlayerRecord& record, Kind kind, const foundation::Value& properties);
  void readPosition(PlayerRecord& record, Time now);
  void positionRead(PlayerRecord& record, foundation::Value position);
  // Lets the information answers of every position read older than kPositionWait go out.
  void positionsLate();
  void answerPosition(PlayerRecord& record);

  // The active player, changes and readiness.
  std::string activeName() const;
  void report(const std::string& activeBefore, unsigned changes);
  bool ready(Time now) const;
  void flushWaiters();
  // Ends readiness's wait for the players of the listing once kFirstAnswerWait has passed.
  void limitFirstAnswerWait();

  std::shared_ptr<BusConnection> connection_;
  ChangeHandler onChange_;
  std::vector<SlotPtr> matches_;
  std::shared_ptr<PlayerReads> reads_;
  DeadlineTimer positionDeadline_;  // armed while a position read is younger than kPositionWait
  asio::steady_timer firstAnswerDeadline_;
  std::map<std::string, PlayerRecord> players_;
  ReadinessWait readiness_;
  std::uint64_t playCounter_ = 0;
  std::uint64_t recordCounter_ = 0;
};

}  // namespace mediaremote
