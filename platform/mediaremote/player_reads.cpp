// The registry's reads of one player: its root properties (DesktopEntry), its player properties
// (Metadata, Rate, PlaybackStatus) when it appears or announces a change without the values, and
// its position when an information answer needs a fresh one, and the single reads that complete an
// answer a refused value cut short. Main queue only, with the registry.
#include "platform/mediaremote/player_reads.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/join.h"
#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/player_registry.h"
#include "platform/mediaremote/whole_reads.h"
#include "platform/mediaremote/whole_value.h"

namespace mediaremote {
namespace {

using foundation::Value;

constexpr std::size_t kMaxDesktopEntry = 255;
constexpr std::array<const char*, 1> kRootProperties = {"DesktopEntry"};
constexpr std::array<const char*, 3> kPlayerProperties = {"PlaybackStatus", "Rate", "Metadata"};
// What a title shows when the player sent one that cannot be read: the player stays listed, and
// the replacement character says, as a text decoder would, that its text was lost.
constexpr std::string_view kUnreadableTitle = "\uFFFD";

// `properties` with the title its Metadata lost to a refused value (at `refusedAt`) put back as
// unreadable.
Value keepRefusedTitle(const Value& properties, const std::vector<std::string>& refusedAt) {
  if (refusedAt.size() != 2 || refusedAt[0] != "Metadata" || refusedAt[1] != "xesam:title")
    return properties;
  foundation::Map all = properties.map() ? *properties.map() : foundation::Map{};
  const foundation::Map* read = properties["Metadata"].map();
  foundation::Map metadata = read ? *read : foundation::Map{};
  metadata.insert_or_assign("xesam:title", Value(std::string(kUnreadableTitle)));
  all.insert_or_assign("Metadata", Value(std::move(metadata)));
  return Value(std::move(all));
}

// Completes a cut answer: the kept properties of `interface` that it lacks are read one by one
// with Get, so that a refused value costs no property but its own (whose Get would be cut the
// same way), and `done` gets the answer with them.
void readEach(BusConnection& connection, const std::string& owner, const char* interface,
              const PropertyMap& answer, const std::function<void(Value)>& done) {
  auto properties = std::make_shared<foundation::Map>();
  if (const foundation::Map* read = answer.properties.map()) *properties = *read;
  auto join = std::make_shared<foundation::Join>(
      [properties, done] { done(Value(std::move(*properties))); });
  for (const char* name : keptProperties(interface)) {
    if (properties->count(name) || answer.cutAt == name) continue;
    join->enter();
    callMethod(connection, propertyGet(owner, kMprisPath, interface, name),
               [properties, join, name](sd_bus_message* reply) {
                 CheckedRead read = reply ? readValueChecked(reply) : CheckedRead{};
                 if (read.value) {
                   read.refusedAt.insert(read.refusedAt.begin(), name);
                   Value one(foundation::Map{{name, std::move(*read.value)}});
                   const Value kept = keepRefusedTitle(one, read.refusedAt);
                   properties->insert_or_assign(name, kept[name]);
                 }
                 join->leave();
               });
  }
  join->arm();
}

}  // namespace

std::span<const char* const> keptProperties(std::string_view interface) {
  if (interface == kRootInterface) return kRootProperties;
  if (interface == kPlayerInterface) return kPlayerProperties;
  return {};
}

Value wholePropertyMap(DBusMessage* message) {
  WholeRead read = readWholeValue(message);
  Value properties = read.value.value_or(Value());
  for (const auto& refusedAt : read.refusedAt) properties = keepRefusedTitle(properties, refusedAt);
  return properties;
}

PropertyMap readPropertyMap(sd_bus_message* message) {
  if (!message) return {};
  CheckedRead read = readValueChecked(message);
  PropertyMap map{read.value.value_or(Value()), {}, read.cut};
  if (!read.refusedAt.empty()) map.cutAt = read.refusedAt.front();
  map.properties = keepRefusedTitle(map.properties, read.refusedAt);
  return map;
}

foundation::Date now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration<double>(since).count()};
}

std::string desktopEntryOf(const std::string& entry) {
  return entry.size() <= kMaxDesktopEntry ? entry : std::string();
}

void PlayerRegistry::readRoot(PlayerRecord& record) {
  readAll(record, kRootInterface, &PlayerRecord::rootRead, &PlayerRegistry::applyRoot);
}

void PlayerRegistry::readProperties(PlayerRecord& record) {
  readAll(record, kPlayerInterface, &PlayerRecord::propertiesRead,
          &PlayerRegistry::applyProperties);
}

void PlayerRegistry::readAll(PlayerRecord& record, const char* interface,
                             PlayerRecord::Read PlayerRecord::*read, Apply apply) {
  if ((record.*read).inFlight) {
    (record.*read).again = true;
    return;
  }
  (record.*read).inFlight = true;
  callMethod(*connection_, propertyGetAll(record.owner, kMprisPath, interface),
             [weak = weak_from_this(), name = record.busName, id = record.id, interface, read,
              apply](sd_bus_message* m) {
               // Runs once the answer is complete: now, or after the reads that complete a cut one.
               auto done = [weak, name, id, interface, read, apply](const Value& properties) {
                 auto self = weak.lock();
                 PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
                 if (current) self->allRead(*current, interface, read, apply, properties);
               };
               PropertyMap answer = readPropertyMap(m);
               if (!answer.cut) return done(answer.properties);
               auto self = weak.lock();
               if (const PlayerRecord* current = self ? self->recordFor(name, id) : nullptr)
                 self->readWhole(current->owner, interface, std::move(answer), done);
             });
}

// The answer once more, through the reader that reads past refused values; when that cannot be
// had, the properties the cut left unread one by one.
void PlayerRegistry::readWhole(const std::string& owner, const char* interface, PropertyMap cut,
                               const std::function<void(Value)>& done) {
  if (!wholeReads_) {
    const char* address = nullptr;
    if (sd_bus_get_address(connection_->bus(), &address) >= 0 && address)
      wholeReads_ = std::make_unique<WholeReads>(connection_->context(), address);
  }
  if (!wholeReads_) return readEach(*connection_, owner, interface, cut, done);
  wholeReads_->getAll(
      owner, interface,
      [weak = weak_from_this(), owner, interface, cut = std::move(cut), done](DBusMessage* reply) {
        if (reply) return done(wholePropertyMap(reply));
        if (auto self = weak.lock()) readEach(*self->connection_, owner, interface, cut, done);
      });
}

void PlayerRegistry::allRead(PlayerRecord& record, const char* interface,
                             PlayerRecord::Read PlayerRecord::*read, Apply apply,
                             const Value& properties) {
  std::string before = activeName();
  (record.*read).inFlight = false;
  unsigned changes = properties.map() ? (this->*apply)(record, properties) : 0;
  firstAnswer(record, changes);
  if (std::exchange((record.*read).again, false)) readAll(record, interface, read, apply);
  report(before, changes);
  flushWaiters();
}

unsigned PlayerRegistry::applyRoot(PlayerRecord& record, const Value& properties) {
  const std::string* entry = properties["DesktopEntry"].string();
  std::string parent = entry ? desktopEntryOf(*entry) : std::string();
  const bool changed = parent != record.desktopEntry && record.introduced();
  record.desktopEntry = std::move(parent);
  return changed ? unsigned{kClientChanged} : 0u;
}

unsigned PlayerRegistry::applyProperties(PlayerRecord& record, const Value& properties) {
  // Read once: a player without metadata has none, not an unknown one.
  record.properties.try_emplace("Metadata", foundation::Map{});
  record.info = Value();
  const unsigned changes = storeProperties(record, properties);
  return record.introduced() ? changes : 0;
}

void PlayerRegistry::firstAnswer(PlayerRecord& record, unsigned& changes) {
  if (record.firstAnswers == 0 || --record.firstAnswers != 0) return;
  changes |= kPlayersChanged | kInfoChanged;
  if (record.status == "Playing") changes |= kStatusChanged;
}

unsigned PlayerRegistry::storeProperties(PlayerRecord& record, const Value& properties) {
  unsigned changes = 0;
  record.info = Value();
  if (const Value& metadata = properties["Metadata"]; !metadata.isNil()) {
    record.properties.insert_or_assign("Metadata", usedMetadata(metadata));
    changes |= kInfoChanged;
  }
  if (const Value& rate = properties["Rate"]; !rate.isNil()) {
    record.properties.insert_or_assign("Rate", rate);
    changes |= kInfoChanged;
  }
  // A new track, rate or status moves the position differently from then on.
  if (changes) record.positionCurrent = false;
  if (const Value& position = properties["Position"]; position.isNumber()) {
    knowPosition(record, position);
    changes |= kInfoChanged;
  }
  if (const std::string* status = properties["PlaybackStatus"].string()) {
    const unsigned statusChange = setStatus(record, *status);
    if (statusChange) record.positionCurrent = false;
    changes |= statusChange;
  }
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
  const bool fresh =
      record.positionCurrent &&
      std::chrono::steady_clock::now() - record.positionKnownAt < record.positionMaxAge;
  if (fresh) return answerPosition(record);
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
               Value position = readValueOrNull(m);
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               current->readingPosition = false;
               confirmPosition(*current, position);
               knowPosition(*current, std::move(position));
               self->answerPosition(*current);
               bool waiting =
                   std::any_of(self->players_.begin(), self->players_.end(), [](const auto& entry) {
                     return entry.second.readingPosition && !entry.second.positionLate;
                   });
               if (!waiting) self->positionDeadline_.disarm();
             });
}

std::chrono::seconds nextPositionAge(std::chrono::seconds age, bool current, double last,
                                     double rate, double elapsed, double read) {
  const double projected = last + elapsed * rate * 1e6;
  if (current && std::abs(read - projected) <= kPositionDriftMicros)
    return std::min(age * 2, std::chrono::seconds(kPositionMaxAge));
  return kPositionMinAge;
}

void PlayerRegistry::confirmPosition(PlayerRecord& record, const Value& read) {
  const auto last = record.position.number();
  const auto now = read.number();
  if (!last || !now) {
    record.positionMaxAge = kPositionMinAge;
    return;
  }
  double rate = 0;
  if (record.status == "Playing") {
    auto it = record.properties.find("Rate");
    rate = it != record.properties.end() ? it->second.number().value_or(1.0) : 1.0;
  }
  if (!std::isfinite(rate)) rate = 1.0;
  const double elapsed = mediaremote::now().sinceEpoch - record.positionReadAt.sinceEpoch;
  record.positionMaxAge =
      nextPositionAge(record.positionMaxAge, record.positionCurrent, *last, rate, elapsed, *now);
}

void PlayerRegistry::knowPosition(PlayerRecord& record, Value position) {
  if (!position.isNumber()) {
    record.positionCurrent = false;
    return;
  }
  // A position before the start (mpv says about -0.35 s for a moment after a looped track wraps)
  // is shown as the start and read again at the next refresh rather than projected from.
  record.positionCurrent = position.number().value_or(0) >= 0;
  record.position = std::move(position);
  record.info = Value();
  record.positionReadAt = now();
  record.positionKnownAt = std::chrono::steady_clock::now();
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

// The information is made again only when something it is made of changed: a steady player's
// refresh hands out the same (shared) value.
void PlayerRegistry::answerPosition(PlayerRecord& record) {
  const bool known = record.position.isNumber();
  if (record.info.isNil() || !known) {
    foundation::Map properties = record.properties;
    properties.insert_or_assign("PlaybackStatus", Value(record.status));
    if (known) properties.insert_or_assign("Position", record.position);
    // Without a position the information is stamped now, so it is never kept.
    Value info(infoFromPlayerProperties(Value(std::move(properties)),
                                        known ? record.positionReadAt : now()));
    record.info = known ? info : Value();
    for (auto& answer : std::exchange(record.positionWaiters, {})) answer(info);
    return;
  }
  for (auto& answer : std::exchange(record.positionWaiters, {})) answer(record.info);
}

}  // namespace mediaremote
