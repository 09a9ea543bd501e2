// Player tracking. Everything here runs on the main queue: sd-bus calls the signal handlers and
// reply handlers from BusConnection::process, which runs there. Answers to calls made by an
// earlier registry (before a reconnect) find it gone through the weak reference and are dropped.
#include "platform/mediaremote/player_registry.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/mediaremote/active_player.h"
#include "platform/mediaremote/bus_call.h"
#include "platform/mediaremote/dbus_value.h"
#include "platform/mediaremote/notifications.h"
#include "platform/mediaremote/now_playing_info.h"
#include "platform/mediaremote/player_name.h"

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
  // ListNames passes an empty argument and gets no appender. The callback owns its copy of the
  // string, so the pointer is valid whenever it runs.
  if (!argument.empty())
    call.appendArguments = [argument = std::move(argument)](sd_bus_message* m) {
      return sd_bus_message_append(m, "s", argument.c_str());
    };
  return call;
}

const char* interfaceOf(ReadsInFlight::Kind kind) {
  return kind == ReadsInFlight::Kind::kRoot ? kRootInterface : kPlayerInterface;
}

}  // namespace

// The reads and timers are built from connection_, as the parameter has been moved from by then,
// so connection_ has to be declared before them. No call goes out here: weak_from_this() is empty
// until a shared_ptr owns the registry, and the replies would be dropped.
PlayerRegistry::PlayerRegistry(std::shared_ptr<BusConnection> connection, ChangeHandler onChange)
    : connection_(std::move(connection)),
      onChange_(std::move(onChange)),
      reads_(std::make_shared<PlayerReads>(connection_)),
      positionDeadline_(connection_->context(), [this] { positionsLate(); }),
      firstAnswerDeadline_(connection_->context()) {}

// Callbacks still waiting are answered before the registry goes: readiness waiters with null,
// information waiters with nil.
PlayerRegistry::~PlayerRegistry() {
  for (auto& waiter : readiness_.take()) waiter(nullptr);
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
  // This rule and the next name no sender, so signals from any connection using this path arrive;
  // the handlers compare the sender with the owners in players_.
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
  // sd-bus holds `this` as a bare pointer, so the match must not outlive the registry; the slot is
  // its handle.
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
               // A failed listing counts as done too, or waiters would hang. This comes after
               // lookUpPlayers(), which has added the found players as awaited by then, so
               // flushWaiters() does not mistake them for nobody to wait for.
               self->readiness_.listed(std::chrono::steady_clock::now());
               self->limitFirstAnswerWait();
               self->flushWaiters();
             });
}

// The bus daemon's answer lists every connection's names, however many: it is read whole, name by
// name, without the bounds kept for what players send (a busy desktop session holds thousands).
void PlayerRegistry::lookUpPlayers(sd_bus_message* names) {
  if (sd_bus_message_enter_container(names, 'a', "s") <= 0) return;
  const char* name = nullptr;
  // The read returns 0 at the array's end and a negative number on an error, and both end the
  // loop.
  while (sd_bus_message_read_basic(names, 's', &name) > 0)
    if (name && isPlayerName(name)) lookUpOwner(name);
}

// The timer only wakes the registry: readiness compares the deadline with the clock again.
void PlayerRegistry::limitFirstAnswerWait() {
  const auto deadline = readiness_.deadline();
  if (!deadline) return;
  firstAnswerDeadline_.expires_at(*deadline);
  firstAnswerDeadline_.async_wait([weak = weak_from_this()](const std::error_code& error) {
    auto self = weak.lock();
    // A cancelled wait arrives with an error and must not count as an expiry.
    if (!self || error) return;
    self->flushWaiters();
  });
}

void PlayerRegistry::lookUpOwner(const std::string& name) {
  if (players_.count(name)) return;  // already announced by NameOwnerChanged
  // The owner stays empty until the bus answers; find() and information() refuse an empty owner,
  // so the player cannot be addressed yet.
  PlayerRecord& record = addRecord(name, {});
  // Makes ready() count the player as unanswered until it is introduced. Players announced later
  // are not marked and hold nobody up.
  record.awaited = true;
  callMethod(*connection_, busDaemonCall("GetNameOwner", name),
             [weak = weak_from_this(), name, id = record.said.id](sd_bus_message* reply) {
               auto self = weak.lock();
               PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
               if (!current) return;
               const char* owner = nullptr;
               if (reply && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) {
                 current->said.owner = owner;
                 self->read(*current, Kind::kRoot);
                 self->read(*current, Kind::kProperties);
               } else {
                 self->erase(self->players_.find(name));  // gone before we asked
                 self->flushWaiters();
               }
             });
}

// The name must have no record yet: lookUpOwner() returns early and ownerChanged() erases first.
// Otherwise operator[] would hand back the old record, with its reads and waiters, under a new id.
PlayerRecord& PlayerRegistry::addRecord(const std::string& name, const std::string& owner) {
  PlayerRecord& record = players_[name];
  record.said.busName = name;
  record.said.owner = owner;
  record.said.id = ++recordCounter_;
  return record;
}

void PlayerRegistry::erase(std::map<std::string, PlayerRecord>::iterator it) {
  // The waiters are moved out and the record removed before any answer runs, so a callback that
  // asks about this player again finds it gone.
  auto waiting = std::move(it->second.positionWaiters);
  players_.erase(it);
  for (auto& answer : waiting) answer(Value());
}

// Replies find their player by name and id, since the name may have changed hands meanwhile: a
// reply requested under id 3 gets null once the name's record has id 4, so an old owner's answer
// cannot land in the new owner's record.
PlayerRecord* PlayerRegistry::recordFor(const std::string& name, std::uint64_t id) {
  auto it = players_.find(name);
  return it != players_.end() && it->second.said.id == id ? &it->second : nullptr;
}

const PlayerState* PlayerRegistry::find(const std::string& busName,
                                        const std::string& owner) const {
  auto it = players_.find(busName);
  // A path resolved to an earlier connection finds nothing. The empty test keeps a record still
  // awaiting its owner from matching an empty request.
  if (it == players_.end() || it->second.said.owner != owner || owner.empty()) return nullptr;
  return &it->second.said;
}

// A change of owner is one player leaving and another arriving, so nothing the old one said or had
// in flight carries over. An empty newOwner means the name was given up, and no record follows.
void PlayerRegistry::ownerChanged(const std::string& name, const std::string& newOwner) {
  const std::string before = activeName();
  auto it = players_.find(name);
  unsigned changes = 0;
  if (it != players_.end()) {
    // These flags come from the old record, so they are gathered before erase() destroys it.
    if (it->second.said.playing()) changes |= kStatusChanged;
    if (it->second.said.introduced()) changes |= kPlayersChanged;
    erase(it);
  }
  if (!newOwner.empty()) {
    PlayerRecord& record = addRecord(name, newOwner);
    read(record, Kind::kRoot);
    read(record, Kind::kProperties);
  }
  report(before, changes);
  flushWaiters();
}

int PlayerRegistry::onNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PlayerRegistry*>(userdata);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // The namespace match also lets through the bare name org.mpris.MediaPlayer2, which
  // isPlayerName() refuses.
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
  // The invalidated names follow the changed map in the message and are read from there when the
  // map was whole. After a cut on the player interface the list becomes PlaybackStatus, Rate and
  // Metadata, which playerChanged() answers with a read; an interface without kept properties gets
  // an empty list.
  if (!read.cut) {
    invalidated = readValueOrNull(m);
  } else {
    auto kept = keptProperties(iface);
    invalidated = Value(foundation::Array(kept.begin(), kept.end()));
  }
  std::string before = self->activeName();
  unsigned changes = 0;
  // One connection may own several player names, so each record with this owner takes the change.
  for (auto& [name, record] : self->players_)
    if (record.said.owner == sender)
      changes |= self->playerChanged(record, iface, changed, invalidated);
  self->report(before, changes);
  return 0;
}

int PlayerRegistry::onSeeked(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PlayerRegistry*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  std::int64_t position = 0;
  if (!sender || sd_bus_message_read(m, "x", &position) < 0) return 0;
  unsigned changes = 0;
  const Moment at = momentNow();
  for (auto& [name, record] : self->players_) {
    if (record.said.owner != sender) continue;
    knowPosition(record, Value(position), at);
    if (record.said.introduced()) changes |= kInfoChanged;
  }
  // A seek alters neither who is introduced nor who plays, so the current active name also serves
  // as the earlier one.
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
    // One GetAll asks for the whole interface, so several invalidated names still lead to a single
    // read.
    if (std::any_of(kept.begin(), kept.end(),
                    [&](const char* key) { return listHas(invalidated, key); }))
      read(record, Kind::kProperties);
  } else if (interface == kRootInterface) {
    if (const std::string* entry = changed["DesktopEntry"].string())
      record.said.desktopEntry = desktopEntryOf(*entry);
    if (listHas(invalidated, "DesktopEntry")) read(record, Kind::kRoot);
    changes |= kClientChanged;
  }
  // Until a player is introduced its changes are stored but not reported; allRead() reports what
  // firstAnswer() returns.
  return record.said.introduced() ? changes : 0;
}

unsigned PlayerRegistry::storeProperties(PlayerRecord& record, const Value& properties) {
  record.info = Value();
  unsigned changes = record.said.takeTrack(properties);
  // A new track, rate or status moves the position differently from then on.
  if (changes) record.position.moved();
  // A map without Position gives nil and leaves the known position alone. The track's moved() has
  // already run, so a position sent along with a new track is recorded after that mark.
  if (const Value& position = properties["Position"]; position.isNumber()) {
    knowPosition(record, position, momentNow());
    changes |= kInfoChanged;
  }
  if (const std::string* status = properties["PlaybackStatus"].string()) {
    const unsigned statusChange = record.said.takeStatus(*status, playCounter_);
    if (statusChange) record.position.moved();
    changes |= statusChange;
  }
  return changes;
}

// Properties read without Metadata get an empty map, whose presence tells information() that the
// read succeeded and need not be repeated; try_emplace leaves metadata stored earlier as it is.
unsigned PlayerRegistry::apply(PlayerRecord& record, Kind kind, const Value& properties) {
  if (kind == Kind::kRoot) return record.said.takeRoot(properties);
  // Read once: a player without metadata has none, not an unknown one.
  record.said.properties.try_emplace("Metadata", foundation::Map{});
  const unsigned changes = storeProperties(record, properties);
  return record.said.introduced() ? changes : 0;
}

void PlayerRegistry::knowPosition(PlayerRecord& record, Value position, Moment at) {
  // When know() returns false the made information stays, and the next refresh can hand out the
  // same value.
  if (record.position.know(std::move(position), at)) record.info = Value();
}

const PlayerState* PlayerRegistry::active() const {
  auto it = activePlayer(players_, [](const auto& entry) {
    const PlayerState& said = entry.second.said;
    return PlayStanding{said.introduced(), said.playing(), said.playingSince};
  });
  return it == players_.end() ? nullptr : &it->second.said;
}

// Returns a copy, because callers hold the name across changes that may erase the record it came
// from.
std::string PlayerRegistry::activeName() const {
  const PlayerState* said = active();
  return said ? said->busName : std::string();
}

// Callers take `activeBefore` ahead of their change. A different name now adds kActiveChanged to
// their flags; with no flags the handler is not called.
void PlayerRegistry::report(const std::string& activeBefore, unsigned changes) {
  if (activeName() != activeBefore) changes |= kActiveChanged;
  if (changes && onChange_) onChange_(changes);
}

bool PlayerRegistry::ready(Time now) const {
  const bool unanswered = std::any_of(players_.begin(), players_.end(), [](const auto& entry) {
    return entry.second.awaited && !entry.second.said.introduced();
  });
  return readiness_.ready(now, unanswered);
}

void PlayerRegistry::whenReady(Waiter waiter) {
  if (ready(std::chrono::steady_clock::now())) return waiter(this);
  readiness_.add(std::move(waiter));
}

// Called after the events that can end the wait: the listing, a player's answer, a player leaving,
// the deadline.
void PlayerRegistry::flushWaiters() {
  if (readiness_.empty() || !ready(std::chrono::steady_clock::now())) return;
  for (auto& waiter : readiness_.take()) waiter(this);
}

void PlayerRegistry::read(PlayerRecord& record, Kind kind) {
  // An answer already on its way may predate the latest change, so a refused start sends nothing
  // now and finish() has allRead() read once more. Several changes during one GetAll thus cost one
  // further GetAll.
  if (!record.reads.start(kind)) return;
  // Runs once the answer is complete: now, or after the reads that complete a cut one.
  auto done = [weak = weak_from_this(), name = record.said.busName, id = record.said.id,
               kind](const Value& properties) {
    auto self = weak.lock();
    PlayerRecord* current = self ? self->recordFor(name, id) : nullptr;
    if (current) self->allRead(*current, kind, properties);
  };
  reads_->getAll(record.said.owner, interfaceOf(kind),
                 [weak = weak_from_this(), name = record.said.busName, id = record.said.id, kind,
                  done](PropertyMap answer) {
                   if (!answer.cut) return done(answer.properties);
                   auto self = weak.lock();
                   // Looked up again, as the player may have left during GetAll; the answer is
                   // then dropped, and the in-flight mark went with the record.
                   if (const PlayerRecord* current = self ? self->recordFor(name, id) : nullptr)
                     self->reads_->complete(current->said.owner, interfaceOf(kind),
                                            std::move(answer), done);
                 });
}

void PlayerRegistry::allRead(PlayerRecord& record, Kind kind, const Value& properties) {
  const std::string before = activeName();
  // The read has to be marked finished before the read() below, which start() would otherwise
  // refuse.
  const bool again = record.reads.finish(kind);
  unsigned changes = properties.map() ? apply(record, kind, properties) : 0;
  // Called after a failed read too, so that a player whose properties cannot be read is not left
  // out of the first answers readiness waits for.
  changes |= record.said.firstAnswer();
  if (again) read(record, kind);
  report(before, changes);
  flushWaiters();
}

void PlayerRegistry::information(const std::string& busName, const std::string& owner,
                                 InfoAnswer done) {
  auto it = players_.find(busName);
  if (it == players_.end() || it->second.said.owner != owner || owner.empty()) return done(Value());
  PlayerRecord& record = it->second;
  // A player whose properties could not be read yet (it was slow) is asked again, once at a time.
  if (!record.said.properties.count("Metadata")) read(record, Kind::kProperties);
  // Queued before the cases below, because answerPosition() answers the whole queue, this request
  // included.
  record.positionWaiters.push_back(std::move(done));
  const Time now = std::chrono::steady_clock::now();
  if (record.position.fresh(now)) return answerPosition(record);
  if (!record.reads.readingPosition()) return readPosition(record, now);
  // A read past its wait will not be answered for by the timer again, so this request gets the
  // last known position at once. Before that it stays queued for positionRead() or
  // positionsLate().
  if (record.reads.positionLate()) answerPosition(record);
}

void PlayerRegistry::readPosition(PlayerRecord& record, Time now) {
  record.reads.askPosition(now);
  // One timer serves all players. If it is armed already, it is set for an earlier read, and
  // positionsLate() arms it again for this one.
  if (!positionDeadline_.armed()) positionDeadline_.arm(kPositionWait);
  reads_->getPosition(record.said.owner, [weak = weak_from_this(), name = record.said.busName,
                                          id = record.said.id](Value position) {
    auto self = weak.lock();
    if (PlayerRecord* current = self ? self->recordFor(name, id) : nullptr)
      self->positionRead(*current, std::move(position));
  });
}

void PlayerRegistry::positionRead(PlayerRecord& record, Value position) {
  record.reads.positionAnswered();
  const Moment at = momentNow();
  // confirm() comes first because knowPosition() takes the value away; both use the same moment.
  record.position.confirm(position, record.said.positionRate(), at);
  knowPosition(record, std::move(position), at);
  answerPosition(record);
  const bool waiting = std::any_of(players_.begin(), players_.end(), [](const auto& entry) {
    return entry.second.reads.positionDue().has_value();
  });
  // Other players may still be waiting on the shared timer, so it stops only when no read has a
  // deadline left.
  if (!waiting) positionDeadline_.disarm();
}

// Past the deadline the answers go out with the position last read. The timer only wakes the
// registry: each read's wait is compared with the clock again.
void PlayerRegistry::positionsLate() {
  const Time at = std::chrono::steady_clock::now();
  std::optional<Time> next;
  for (auto& [name, record] : players_) {
    if (record.reads.cutPositionWait(at)) {
      answerPosition(record);
    } else if (auto due = record.reads.positionDue(); due && (!next || *due < *next)) {
      next = due;
    }
  }
  // With two reads begun 30 ms apart, the first expiry answers the earlier one and arms the timer
  // for the 30 ms the later one has left.
  if (next) positionDeadline_.arm(*next - at);
}

// The information is made again only when something it is made of changed: a steady player's
// refresh hands out the same (shared) value.
void PlayerRegistry::answerPosition(PlayerRecord& record) {
  const Value& position = record.position.position();
  const bool known = position.isNumber();
  if (record.info.isNil() || !known) {
    // Works on a copy, so that PlaybackStatus and Position, which the record keeps apart, do not
    // enter the stored properties.
    foundation::Map properties = record.said.properties;
    properties.insert_or_assign("PlaybackStatus", Value(record.said.status));
    if (known) properties.insert_or_assign("Position", position);
    // Without a position the information is stamped now, so it is never kept.
    Value info(infoFromPlayerProperties(Value(std::move(properties)),
                                        known ? record.position.readAt() : wallClockNow()));
    record.info = known ? info : Value();
    // The queue is emptied before the answers run, so a callback that asks again joins a new queue
    // instead of changing the one being walked.
    for (auto& answer : std::exchange(record.positionWaiters, {})) answer(info);
    return;
  }
  for (auto& answer : std::exchange(record.positionWaiters, {})) answer(record.info);
}

}  // namespace mediaremote
