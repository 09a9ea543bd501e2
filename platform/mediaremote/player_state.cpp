// What a player said, taken in. Plain code on values.
#include "platform/mediaremote/player_state.h"

#include <cmath>

#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/now_playing_info.h"

namespace mediaremote {
namespace {

constexpr std::size_t kMaxDesktopEntry = 255;

}  // namespace

std::string desktopEntryOf(const std::string& entry) {
  return entry.size() <= kMaxDesktopEntry ? entry : std::string();
}

// A Rate that is not a number falls back to 1, and so does NaN or infinity, which would spoil any
// position computed from it. Zero and negative rates pass through.
double PlayerState::positionRate() const {
  if (!playing()) return 0;
  auto it = properties.find("Rate");
  const double rate = it != properties.end() ? it->second.number().value_or(1.0) : 1.0;
  return std::isfinite(rate) ? rate : 1.0;
}

unsigned PlayerState::takeRoot(const foundation::Value& root) {
  const std::string* entry = root["DesktopEntry"].string();
  std::string parent = entry ? desktopEntryOf(*entry) : std::string();
  // Compared before the entry is overwritten below. Nothing is reported until the last
  // firstAnswer() announces the player as a whole.
  const bool changed = parent != desktopEntry && introduced();
  desktopEntry = std::move(parent);
  return changed ? unsigned{kClientChanged} : 0u;
}

// An absent key keeps its stored value; one sent again unchanged still reports kInfoChanged, as
// nothing is compared.
unsigned PlayerState::takeTrack(const foundation::Value& changed) {
  unsigned changes = 0;
  if (const foundation::Value& metadata = changed["Metadata"]; !metadata.isNil()) {
    properties.insert_or_assign("Metadata", usedMetadata(metadata));
    changes |= kInfoChanged;
  }
  if (const foundation::Value& rate = changed["Rate"]; !rate.isNil()) {
    properties.insert_or_assign("Rate", rate);
    changes |= kInfoChanged;
  }
  return changes;
}

unsigned PlayerState::takeStatus(const std::string& newStatus, std::uint64_t& playCounter) {
  if (newStatus == status) return 0;
  // Incrementing first makes the earliest place 1, leaving 0 for never.
  if (newStatus == "Playing") playingSince = ++playCounter;
  status = newStatus;
  return kStatusChanged;
}

unsigned PlayerState::firstAnswer() {
  // Testing for zero first keeps the count from going negative: 2, 1, 0, and only the call that
  // reaches 0 goes on.
  if (firstAnswers == 0 || --firstAnswers != 0) return 0;
  return kPlayersChanged | kInfoChanged | (playing() ? kStatusChanged : 0u);
}

}  // namespace mediaremote
