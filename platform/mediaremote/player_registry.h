// The MPRIS players on the session bus, kept current from bus signals: who owns each
// org.mpris.MediaPlayer2.NAME, its DesktopEntry, its PlaybackStatus, and which player started
// playing most recently (the active one). Lives on the main queue with the bus connection; every
// method and callback runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mediaremote/bus_connection.h"
#include "platform/mediaremote/dbus_value.h"

namespace mediaremote {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

struct PlayerRecord {
  std::string busName;             // org.mpris.MediaPlayer2.NAME
  std::string owner;               // unique name of the owning connection
  std::string desktopEntry;        // empty when the player has none
  std::string status;              // PlaybackStatus as last seen
  std::uint64_t playingSince = 0;  // order in which players started playing; 0 = never
  int loading = 0;                 // answers still outstanding for the current load
  std::uint64_t generation = 0;    // which load the outstanding answers belong to
};

class PlayerRegistry : public std::enable_shared_from_this<PlayerRegistry> {
 public:
  // Receives a set of Change bits each time the players change.
  using ChangeHandler = std::function<void(unsigned changes)>;
  // Runs once the registry is ready; gets null when the registry went away first.
  using Waiter = std::function<void(const PlayerRegistry*)>;

  PlayerRegistry(std::shared_ptr<BusConnection> connection, ChangeHandler onChange);
  // Hands every waiter a null registry.
  ~PlayerRegistry();
  PlayerRegistry(const PlayerRegistry&) = delete;
  PlayerRegistry& operator=(const PlayerRegistry&) = delete;

  // Subscribes to the signals, then lists the players already on the bus.
  void start();
  // Runs `waiter` now when the players are known (listed, every property read answered), else
  // as soon as they are.
  void whenReady(Waiter waiter);

  // The players by bus name.
  const std::map<std::string, PlayerRecord>& players() const { return players_; }
  // The playing player that started most recently, or null when none plays.
  const PlayerRecord* active() const;

 private:
  static int onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*);
  bool addMatch(const char* rule, sd_bus_message_handler_t handler);
  void list();
  void lookUpOwner(const std::string& name);
  void ownerChanged(const std::string& name, const std::string& newOwner);
  // Reads DesktopEntry and PlaybackStatus; `changes` are reported once both have answered.
  void load(PlayerRecord& record, unsigned changes);
  using Update = std::function<unsigned(PlayerRecord&)>;
  // Applies one answer of load `generation` of player `name`, unless a newer load replaced it.
  void answer(const std::string& name, std::uint64_t generation, unsigned changes,
              const Update& update);
  unsigned playerChanged(PlayerRecord& record, const std::string& interface,
                         const foundation::Value& changed, const foundation::Value& invalidated);
  unsigned setStatus(PlayerRecord& record, const std::string& status);
  std::string activeName() const;
  void report(const std::string& activeBefore, unsigned changes);
  bool ready() const;
  void flushWaiters();

  std::shared_ptr<BusConnection> connection_;
  ChangeHandler onChange_;
  std::vector<SlotPtr> matches_;
  std::map<std::string, PlayerRecord> players_;
  std::vector<Waiter> waiters_;
  std::uint64_t playCounter_ = 0;
  std::uint64_t loadCounter_ = 0;
  bool listed_ = false;
};

}  // namespace mediaremote
