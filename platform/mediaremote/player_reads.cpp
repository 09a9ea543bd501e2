// The registry's reads of players: GetAll of a player's root properties (DesktopEntry) and player
// properties (Metadata, Rate, PlaybackStatus), the reads that complete an answer a refused value
// cut short, and Get of its position. Main queue only, with the registry.
#include "platform/mediaremote/player_reads.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/foundation/join.h"
#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/dbus_value.h"
#include "platform/mediaremote/whole_reads.h"
#include "platform/mediaremote/whole_value.h"

namespace mediaremote {
namespace {

using foundation::Value;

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

PlayerReads::PlayerReads(std::shared_ptr<BusConnection> connection)
    : connection_(std::move(connection)) {}

PlayerReads::~PlayerReads() = default;

void PlayerReads::getAll(const std::string& owner, const char* interface,
                         std::function<void(PropertyMap)> done) {
  callMethod(*connection_, propertyGetAll(owner, kMprisPath, interface),
             [done = std::move(done)](sd_bus_message* m) { done(readPropertyMap(m)); });
}

void PlayerReads::complete(const std::string& owner, const char* interface, PropertyMap cut,
                           const Answer& done) {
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

void PlayerReads::getPosition(const std::string& owner, Answer done) {
  callMethod(*connection_, propertyGet(owner, kMprisPath, kPlayerInterface, "Position"),
             [done = std::move(done)](sd_bus_message* m) { done(readValueOrNull(m)); });
}

}  // namespace mediaremote
