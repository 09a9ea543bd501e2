// The registry's reads of one player: its root properties (DesktopEntry), its player properties
// (Metadata, Rate, PlaybackStatus) when it appears or announces a change without the values, and
// its position for each information answer. Main queue only, with the registry.
#include "platform/mediaremote/player_reads.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/player_registry.h"

namespace mediaremote {
namespace {

using foundation::Value;

constexpr std::size_t kMaxDesktopEntry = 255;

Value readReply(sd_bus_message* reply) {
  if (!reply) return {};
  return readValue(reply).value_or(Value());
}

}  // namespace

foundation::Date now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration<double>(since).count()};
}

std::string desktopEntryOf(const std::string& entry) {
  return entry.size() <= kMaxDesktopEntry ? entry : std::string();
}

void PlayerRegistry::readRoot(PlayerRecord& record) {
  if (record.readingRoot) {
    record.rereadRoot = true;
    return;
  }
  record.readingRoot = true;
  callMethod(*connection_, propertyGetAll(record.owner, kMprisPath, kRootInterface),
             [weak = weak_from_this(), name = record.busName, id = record.id](sd_bus_message* m) {
               Value properties = readReply(m);
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               std::string before = self->activeName();
               current->readingRoot = false;
               unsigned changes = 0;
               if (properties.map()) {
                 const std::string* entry = properties["DesktopEntry"].string();
                 std::string parent = entry ? desktopEntryOf(*entry) : std::string();
                 if (parent != current->desktopEntry && current->introduced())
                   changes |= kClientChanged;
                 current->desktopEntry = std::move(parent);
               }
               self->firstAnswer(*current, changes);
               if (std::exchange(current->rereadRoot, false)) self->readRoot(*current);
               self->report(before, changes);
               self->flushWaiters();
             });
}

void PlayerRegistry::readProperties(PlayerRecord& record) {
  if (record.readingProperties) {
    record.rereadProperties = true;
    return;
  }
  record.readingProperties = true;
  callMethod(*connection_, propertyGetAll(record.owner, kMprisPath, kPlayerInterface),
             [weak = weak_from_this(), name = record.busName, id = record.id](sd_bus_message* m) {
               Value properties = readReply(m);
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               std::string before = self->activeName();
               current->readingProperties = false;
               unsigned changes = 0;
               if (properties.map()) {
                 // Read once: a player without metadata has none, not an unknown one.
                 current->properties.try_emplace("Metadata", foundation::Map{});
                 changes |= self->storeProperties(*current, properties);
                 if (!current->introduced()) changes = 0;
               }
               self->firstAnswer(*current, changes);
               if (std::exchange(current->rereadProperties, false)) self->readProperties(*current);
               self->report(before, changes);
               self->flushWaiters();
             });
}

void PlayerRegistry::firstAnswer(PlayerRecord& record, unsigned& changes) {
  if (record.firstAnswers == 0 || --record.firstAnswers != 0) return;
  changes |= kPlayersChanged | kInfoChanged;
  if (record.status == "Playing") changes |= kStatusChanged;
}

unsigned PlayerRegistry::storeProperties(PlayerRecord& record, const Value& properties) {
  unsigned changes = 0;
  if (const Value& metadata = properties["Metadata"]; !metadata.isNil()) {
    record.properties.insert_or_assign("Metadata", usedMetadata(metadata));
    changes |= kInfoChanged;
  }
  if (const Value& rate = properties["Rate"]; !rate.isNil()) {
    record.properties.insert_or_assign("Rate", rate);
    changes |= kInfoChanged;
  }
  if (const Value& position = properties["Position"]; position.isNumber()) {
    record.position = position;
    record.positionReadAt = now();
    changes |= kInfoChanged;
  }
  if (const std::string* status = properties["PlaybackStatus"].string())
    changes |= setStatus(record, *status);
  return changes;
}

void PlayerRegistry::information(const std::string& busName, const std::string& owner,
                                 InfoAnswer done) {
  auto it = players_.find(busName);
  if (it == players_.end() || it->second.owner != owner || owner.empty()) return done(Value());
  PlayerRecord& record = it->second;
  // A player whose properties could not be read yet (it was slow) is asked again, once at a time.
  if (!record.properties.count("Metadata")) readProperties(record);
  record.positionWaiters.push_back(std::move(done));
  if (!record.readingPosition) return readPosition(record);
  if (record.positionLate) answerPosition(record);
}

void PlayerRegistry::readPosition(PlayerRecord& record) {
  record.readingPosition = true;
  record.positionLate = false;
  record.positionAskedAt = std::chrono::steady_clock::now();
  if (!positionDeadline_.armed()) positionDeadline_.arm(kPositionWait);
  callMethod(*connection_, propertyGet(record.owner, kMprisPath, kPlayerInterface, "Position"),
             [weak = weak_from_this(), name = record.busName, id = record.id](sd_bus_message* m) {
               Value position = readReply(m);
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               current->readingPosition = false;
               if (position.isNumber()) {
                 current->position = std::move(position);
                 current->positionReadAt = now();
               }
               self->answerPosition(*current);
               bool waiting =
                   std::any_of(self->players_.begin(), self->players_.end(), [](const auto& entry) {
                     return entry.second.readingPosition && !entry.second.positionLate;
                   });
               if (!waiting) self->positionDeadline_.disarm();
             });
}

// Past the deadline the answers go out with the position last read; the read itself stays
// outstanding until the player answers or the call times out, and no second one is made.
void PlayerRegistry::positionsLate() {
  auto at = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  for (auto& [name, record] : players_) {
    if (!record.readingPosition || record.positionLate) continue;
    auto due = record.positionAskedAt + kPositionWait;
    if (due <= at) {
      record.positionLate = true;
      answerPosition(record);
    } else if (!next || due < *next) {
      next = due;
    }
  }
  if (next) positionDeadline_.arm(*next - at);
}

void PlayerRegistry::answerPosition(PlayerRecord& record) {
  foundation::Map properties = record.properties;
  properties.insert_or_assign("PlaybackStatus", Value(record.status));
  bool known = record.position.isNumber();
  if (known) properties.insert_or_assign("Position", record.position);
  Value info(infoFromPlayerProperties(Value(std::move(properties)),
                                      known ? record.positionReadAt : now()));
  for (auto& answer : std::exchange(record.positionWaiters, {})) answer(info);
}

}  // namespace mediaremote
