// What one MPRIS player has said of itself, as the registry keeps it: who owns its name, its
// DesktopEntry, its PlaybackStatus, the properties its information is made of (Metadata and Rate),
// where it stands in the order of starting to play, and whether it has answered its first reads.
// Plain code on values: each step says, as Change bits (notifications.h), what it changed. Main
// queue only, with the registry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace mediaremote {

// The DesktopEntry as the player's parent application; empty for one longer than a desktop file
// name can be (255 bytes), which names no application.
std::string desktopEntryOf(const std::string& entry);

struct PlayerState {
  std::string busName;             // org.mpris.MediaPlayer2.NAME
  std::string owner;               // unique name of the owning connection
  std::uint64_t id = 0;            // tells this record from earlier ones of the same name
  std::string desktopEntry;        // empty when the player has none
  std::string status;              // PlaybackStatus as last seen
  std::uint64_t playingSince = 0;  // order in which players started playing; 0 = never
  foundation::Map properties;      // Metadata (the keys the information uses) and Rate
  int firstAnswers = 2;            // root and player properties not yet answered once

  // Listed as a client once both its first reads have answered (or failed).
  bool introduced() const { return firstAnswers == 0; }
  bool playing() const { return status == "Playing"; }
  // How fast its position moves: its Rate while it plays (1 when it has no usable one), else 0.
  double positionRate() const;

  // Takes the DesktopEntry of its root properties; kClientChanged when an introduced player's
  // parent application changed.
  unsigned takeRoot(const foundation::Value& properties);
  // Takes the Metadata and Rate that `properties` carry; kInfoChanged when there were any.
  unsigned takeTrack(const foundation::Value& properties);
  // Takes a PlaybackStatus; a player that starts playing gets the next place from `playCounter`.
  // kStatusChanged when it changed.
  unsigned takeStatus(const std::string& newStatus, std::uint64_t& playCounter);
  // One of its first reads answered: the Change bits of its introduction when that was the last.
  unsigned firstAnswer();
};

}  // namespace mediaremote
