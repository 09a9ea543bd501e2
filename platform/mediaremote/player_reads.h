// The registry's reads of players over the bus, and the property maps they bring: the GetAll of a
// player's root or player interface, the reads that complete an answer a refused value cut short,
// and the Get of its position. PlayerReads knows no records: each answer goes to its callback on
// the main queue, where the registry finds the player again (or, when the player left or the
// registry went away meanwhile, drops it). The property-map helpers serve the registry's signal
// handling too.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/mediaremote/bus_connection.h"

struct DBusMessage;  // libdbus's message

namespace mediaremote {

inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

class WholeReads;

// The properties of `interface` that the registry keeps: DesktopEntry of the root interface;
// PlaybackStatus, Rate and Metadata of the player interface.
std::span<const char* const> keptProperties(std::string_view interface);

// A property map (a GetAll answer, or the changes of PropertiesChanged) as far as it could be
// read. A value sd-bus refuses cuts the map short: `cutAt` then names the property that held it.
// A refused title was there all the same and reads as U+FFFD, the replacement character.
struct PropertyMap {
  foundation::Value properties;  // a map, or nil when not even its start could be read
  std::string cutAt;
  bool cut = false;
};
PropertyMap readPropertyMap(sd_bus_message* message);
// The same map read whole through libdbus (see whole_value.h): only refused values are missing.
foundation::Value wholePropertyMap(DBusMessage* message);

class PlayerReads : public std::enable_shared_from_this<PlayerReads> {
 public:
  using Answer = std::function<void(foundation::Value)>;

  explicit PlayerReads(std::shared_ptr<BusConnection> connection);
  ~PlayerReads();
  PlayerReads(const PlayerReads&) = delete;
  PlayerReads& operator=(const PlayerReads&) = delete;

  // The properties of `interface` of the player that `owner` is, as far as sd-bus reads them;
  // nil properties when the call failed.
  void getAll(const std::string& owner, const char* interface,
              std::function<void(PropertyMap)> done);
  // Completes an answer that a refused value cut short: read once more through the reader that
  // reads past refused values or, when that cannot be had, the kept properties it lacks one by
  // one; `done` gets every property that could be read.
  void complete(const std::string& owner, const char* interface, PropertyMap cut,
                const Answer& done);
  // The player's Position in µs; nil when it could not be read.
  void getPosition(const std::string& owner, Answer done);

 private:
  std::shared_ptr<BusConnection> connection_;
  std::unique_ptr<WholeReads> wholeReads_;  // made at the first answer sd-bus could not read whole
};

}  // namespace mediaremote
