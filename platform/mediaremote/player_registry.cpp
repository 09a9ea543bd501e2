// Player tracking. Everything here runs on the main queue: sd-bus calls the signal handlers and
// reply handlers from BusConnection::process, which runs there. Answers to calls made by an
// earlier registry (before a reconnect) find it gone through the weak reference and are dropped.
#include "platform/mediaremote/player_registry.h"

#include <algorithm>
#include <utility>

#include "platform/mediaremote/active_player.h"
#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/player_name.h"
#include "platform/mediaremote/player_reads.h"
#include "platform/mediaremote/whole_reads.h"

namespace mediaremote {
namespace {

using foundation::Value;

bool listHas(const Value& list, std::string_view word) {
  const foundation::Array* items = list.array();
  if (!items) return false;
  return std::any_of(items->begin(), items->end(),
                     [&](const Value& v) { return v.string() && *v.string() == word; });
}

MethodCall busDaemonCall(const char* member, std::string argument) {
  MethodCall call{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member,
                  nullptr};
  if (!argument.empty())
    call.appendArguments = [argument = std::move(argument)](sd_bus_message* m) {
      return sd_bus_message_append(m, "s", argument.c_str());
    };
  return call;
}

}  // namespace

PlayerRegistry::PlayerRegistry(std::shared_ptr<BusConnection> connection, ChangeHandler onChange)
    : connection_(std::move(connection)),
      onChange_(std::move(onChange)),
      positionDeadline_(connection_->context(), [this] { positionsLate(); }),
      firstAnswerDeadline_(connection_->context()) {}

PlayerRegistry::~PlayerRegistry() {
  auto waiters = std::move(waiters_);
  for (auto& waiter : waiters) waiter(nullptr);
  for (auto& [name, record] : players_)
    for (auto& answer : std::exchange(record.positionWaiters, {})) answer(Value());
}

void PlayerRegistry::start() {
  // Matches first: the bus daemon handles our messages in order, so no change that happens after
  // the listing below can be missed.
  addMatch(
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
      "arg0namespace='org.mpris.MediaPlayer2'",
      onNameOwnerChanged);
  addMatch(
      "type='signal',path='/org/mpris/MediaPlayer2',"
      "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
      onPropertiesChanged);
  addMatch(
      "type='signal',path='/org/mpris/MediaPlayer2',"
      "interface='org.mpris.MediaPlayer2.Player',member='Seeked'",
      onSeeked);
  list();
}

bool PlayerRegistry::addMatch(const char* rule, sd_bus_message_handler_t handler) {
  sd_bus_slot* slot = nullptr;
  // Without an install callback sd-bus ends the connection when the bus refuses the match.
  int r = sd_bus_add_match_async(connection_->bus(), &slot, rule, handler, nullptr, this);
  if (r < 0) return false;
  matches_.emplace_back(slot);
  connection_->wake();
  return true;
}

void PlayerRegistry::list() {
  callMethod(*connection_, busDaemonCall("ListNames", {}),
             [weak = weak_from_this()](sd_bus_message* reply) {
               auto self = weak.lock();
               if (!self) return;
               if (reply) self->lookUpPlayers(reply);
               self->listed_ = true;
               self->limitFirstAnswerWait();
               self->flushWaiters();
             });
}

// The bus daemon's answer lists every connection's names, however many: it is read whole, name by
// name, without the bounds kept for what players send (a busy desktop session holds thousands).
void PlayerRegistry::lookUpPlayers(sd_bus_message* names) {
  if (sd_bus_message_enter_container(names, 'a', "s") <= 0) return;
  const char* name = nullptr;
  while (sd_bus_message_read_basic(names, 's', &name) > 0)
    if (name && isPlayerName(name)) lookUpOwner(name);
}

void PlayerRegistry::limitFirstAnswerWait() {
  firstAnswerDeadline_.expires_after(kFirstAnswerWait);
  firstAnswerDeadline_.async_wait([weak = weak_from_this()](const std::error_code& error) {
    auto self = weak.lock();
    if (!self || error) return;
    for (auto& [name, record] : self->players_) record.awaited = false;
    self->flushWaiters();
  });
}

void PlayerRegistry::lookUpOwner(const std::string& name) {
  if (players_.count(name)) return;  // already announced by NameOwnerChanged
  PlayerRecord& record = addRecord(name, {});
  record.awaited = true;
  callMethod(*connection_, busDaemonCall("GetNameOwner", name),
             [weak = weak_from_this(), name, id = record.id](sd_bus_message* reply) {
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               const char* owner = nullptr;
               if (reply && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
                 current->owner = owner;
                 self->readRoot(*current);
                 self->readProperties(*current);
               } else {
                 self->erase(self->players_.find(name));  // gone before we asked
                 self->flushWaiters();
               }
             });
}

PlayerRecord& PlayerRegistry::addRecord(const std::string& name, const std::string& owner) {
  PlayerRecord& record = players_[name];
  record.busName = name;
  record.owner = owner;
  record.id = ++recordCounter_;
  return record;
}

void PlayerRegistry::erase(std::map<std::string, PlayerRecord>::iterator it) {
  auto waiting = std::move(it->second.positionWaiters);
  players_.erase(it);
  for (auto& answer : waiting) answer(Value());
}

PlayerRecord* PlayerRegistry::recordFor(const std::string& name, std::uint64_t id) {
  auto it = players_.find(name);
  return it != players_.end() && it->second.id == id ? &it->second : nullptr;
}

const PlayerRecord* PlayerRegistry::find(const std::string& busName,
                                         const std::string& owner) const {
  auto it = players_.find(busName);
  if (it == players_.end() || it->second.owner != owner || owner.empty()) return nullptr;
  return &it->second;
}

void PlayerRegistry::ownerChanged(const std::string& name, const std::string& newOwner) {
  std::string before = activeName();
  auto it = players_.find(name);
  unsigned changes = 0;
  if (it != players_.end()) {
    if (it->second.status == "Playing") changes |= kStatusChanged;
    if (it->second.introduced()) changes |= kPlayersChanged;
    erase(it);
  }
  if (!newOwner.empty()) {
    PlayerRecord& record = addRecord(name, newOwner);
    readRoot(record);
    readProperties(record);
  }
  report(before, changes);
  flushWaiters();
}

int PlayerRegistry::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PlayerRegistry*>(userdata);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (isPlayerName(name)) self->ownerChanged(name, newOwner);
  return 0;
}

int PlayerRegistry::onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PlayerRegistry*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* interface = nullptr;
  if (!sender || sd_bus_message_read(m, "s", &interface) < 0) return 0;
  std::string iface = interface;
  // What was read before a value sd-bus refuses still counts; what the cut left unread is read
  // again, as though every kept property had been announced without its value.
  PropertyMap read = readPropertyMap(m);
  const Value& changed = read.properties;
  Value invalidated;
  if (!read.cut) {
    invalidated = readValueOrNull(m);
  } else {
    auto kept = keptProperties(iface);
    invalidated = Value(foundation::Array(kept.begin(), kept.end()));
  }
  std::string before = self->activeName();
  unsigned changes = 0;
  for (auto& [name, record] : self->players_)
    if (record.owner == sender) changes |= self->playerChanged(record, iface, changed, invalidated);
  self->report(before, changes);
  return 0;
}

int PlayerRegistry::onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PlayerRegistry*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  std::int64_t position = 0;
  if (!sender || sd_bus_message_read(m, "x", &position) < 0) return 0;
  unsigned changes = 0;
  for (auto& [name, record] : self->players_) {
    if (record.owner != sender) continue;
    knowPosition(record, Value(position));
    if (record.introduced()) changes |= kInfoChanged;
  }
  self->report(self->activeName(), changes);
  return 0;
}

unsigned PlayerRegistry::playerChanged(PlayerRecord& record, const std::string& interface,
                                       const Value& changed, const Value& invalidated) {
  unsigned changes = 0;
  if (interface == kPlayerInterface) {
    if (changed.map()) changes |= storeProperties(record, changed);
    // A player that only says what changed is asked for the new values.
    auto kept = keptProperties(kPlayerInterface);
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const char* key) { return listHas(invalidated, key); }))
      readProperties(record);
  } else if (interface == kRootInterface) {
    if (const std::string* entry = changed["DesktopEntry"].string())
      record.desktopEntry = desktopEntryOf(*entry);
    if (listHas(invalidated, "DesktopEntry")) readRoot(record);
    changes |= kClientChanged;
  }
  return record.introduced() ? changes : 0;
}

unsigned PlayerRegistry::setStatus(PlayerRecord& record, const std::string& status) {
  if (status == record.status) return 0;
  if (status == "Playing") record.playingSince = ++playCounter_;
  record.status = status;
  record.info = Value();
  return kStatusChanged;
}

const PlayerRecord* PlayerRegistry::active() const {
  auto it = activePlayer(players_, [](const auto& entry) {
    const PlayerRecord& record = entry.second;
    return PlayStanding{record.introduced(), record.status == "Playing", record.playingSince};
  });
  return it == players_.end() ? nullptr : &it->second;
}

std::string PlayerRegistry::activeName() const {
  const PlayerRecord* record = active();
  return record ? record->busName : std::string();
}

void PlayerRegistry::report(const std::string& activeBefore, unsigned changes) {
  if (activeName() != activeBefore) changes |= kActiveChanged;
  if (changes && onChange_) onChange_(changes);
}

bool PlayerRegistry::ready() const {
  if (!listed_) return false;
  return std::none_of(players_.begin(), players_.end(), [](const auto& entry) {
    return entry.second.awaited && !entry.second.introduced();
  });
}

void PlayerRegistry::whenReady(Waiter waiter) {
  if (ready()) return waiter(this);
  waiters_.push_back(std::move(waiter));
}

void PlayerRegistry::flushWaiters() {
  if (!ready() || waiters_.empty()) return;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& waiter : waiters) waiter(this);
}

}  // namespace mediaremote
