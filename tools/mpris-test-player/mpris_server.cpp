// The MPRIS objects of the test player. Methods change the model the way a simple player
// would (Play starts playing, Seek moves the position) so that the signals a client sees in
// answer are real ones.
#include "mpris_server.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace testplayer {
namespace {

// Serves the two MPRIS interfaces of a scripted player over sd-bus, with one Server and its Model
// as the shared state. start installs the call filter, exports both interfaces and then takes the
// bus name. After that, changes come from client calls, whose handlers edit the model, or from
// outside through apply. Either way the model is changed first and apply then sends the signals,
// because sd-bus fetches the signalled property values through the getters here. Calls that reach
// a method handler are also written to standard output by record.
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// userdata is the this pointer given to sd_bus_add_object_vtable and sd_bus_add_filter. sd-bus
// adds a property's offset to it before calling a getter, so the cast holds only while the vtables
// keep that offset at 0.
Server& serverOf(void* userdata) {
  return *static_cast<Server*>(userdata);
}

// Strings go out byte for byte, unchecked, so that a test can send what a careless player would
// (a noncharacter, say); the bus daemon passes on whatever the D-Bus format allows.
int appendRawText(sd_bus_message* m, const std::string& text) {
  char* space = nullptr;
  // space points into the message's own buffer, so it has to be filled before anything else is
  // appended.
  int r = sd_bus_message_append_string_space(m, text.size(), &space);
  if (r >= 0) text.copy(space, text.size());  // sd-bus has put the NUL after the space
  return r;
}

int appendRawString(sd_bus_message* m, const std::string& text) {
  int r = sd_bus_message_open_container(m, 'v', "s");
  if (r >= 0) r = appendRawText(m, text);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Writes v as a D-Bus variant. v.type is the D-Bus type letter; a letter without a case of its own
// goes out as an array of strings.
int appendMetaValue(sd_bus_message* m, const MetaValue& v) {
  switch (v.type) {
    case 's':
      return appendRawString(m, v.text);
    case 'o':
      // sd-bus checks object paths, unlike the raw strings above: a malformed path fails here, and
      // with it the whole Metadata read.
      return sd_bus_message_append(m, "v", "o", v.text.c_str());
    case 'x':
      return sd_bus_message_append(m, "v", "x", v.integer);
    case 'd':
      return sd_bus_message_append(m, "v", "d", v.real);
    case 'b':
      return sd_bus_message_append(m, "v", "b", static_cast<int>(v.flag));
    default: {
      // The array sits inside the variant, so two containers are closed, inner first. Once r is
      // negative the remaining steps are skipped and the first error is returned.
      int r = sd_bus_message_open_container(m, 'v', "as");
      if (r < 0) return r;
      r = sd_bus_message_open_container(m, 'a', "s");
      for (const auto& s : v.strings)
        if (r >= 0) r = appendRawText(m, s);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    }
  }
}

int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                sd_bus_error*) {
  // Builds an array with one dict entry per metadata item. After a failure the loop runs on
  // without appending, and sd-bus gets that first error. An empty map gives a valid empty array.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  for (const auto& [key, value] : serverOf(ud).model().metadata) {
    if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(reply, "s", key.c_str());
    if (r >= 0) r = appendMetaValue(reply, value);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "s", serverOf(ud).model().status.c_str());
}

int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "x", serverOf(ud).model().positionUs);
}

int getRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "d", serverOf(ud).model().rate);
}

int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                sd_bus_error*) {
  return appendRawText(reply, serverOf(ud).model().identity);
}

int getDesktopEntry(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* ud,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "s", serverOf(ud).model().desktopEntry.c_str());
}

int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
            sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}

int getSchemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 1, "file");
}

int getNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}

// Also answers MinimumRate and MaximumRate in kPlayer, so another value here would change all
// three properties.
int getVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}

// A method that records its name, changes the status as a player would, and replies empty.
int statusMethod(sd_bus_message* m, void* ud, const char* name, const char* newStatus) {
  Server& server = serverOf(ud);
  Server::record("called %s", name);
  // A null newStatus only records the call. A status equal to the current one sends no signal, so
  // a second Play in a row yields a record line and a reply but no PropertiesChanged.
  if (newStatus && server.model().status != newStatus) {
    server.model().status = newStatus;
    if (server.model().status == "Stopped") server.model().positionUs = 0;
    server.apply(kStatus);
  }
  return sd_bus_reply_method_return(m, nullptr);
}

int onPlay(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Play", "Playing");
}
int onPause(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Pause", "Paused");
}
int onStop(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Stop", "Stopped");
}
int onPlayPause(sd_bus_message* m, void* ud, sd_bus_error*) {
  // Stopped counts as not playing, so PlayPause starts playback from there as well as from Paused.
  bool playing = serverOf(ud).model().status == "Playing";
  return statusMethod(m, ud, "PlayPause", playing ? "Paused" : "Playing");
}
int onNext(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Next", nullptr);
}
int onPrevious(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Previous", nullptr);
}
int onRaise(sd_bus_message* m, void* ud, sd_bus_error*) {
  return statusMethod(m, ud, "Raise", nullptr);
}

int onQuit(sd_bus_message* m, void* ud, sd_bus_error*) {
  int r = statusMethod(m, ud, "Quit", nullptr);
  // The reply is queued before the quit callback runs; main flushes the bus after its loop, so the
  // caller still gets its answer.
  serverOf(ud).apply(kQuit);
  return r;
}

int onSeek(sd_bus_message* m, void* ud, sd_bus_error*) {
  std::int64_t offset = 0;
  int r = sd_bus_message_read(m, "x", &offset);
  if (r < 0) return r;
  Server& server = serverOf(ud);
  Server::record("called Seek %lld", static_cast<long long>(offset));
  std::int64_t& pos = server.model().positionUs;
  // The position stops at 0: from 5000000, an offset of -8000000 gives 0 and one of -2000000 gives
  // 3000000.
  pos = offset < 0 && -offset > pos ? 0 : pos + offset;
  server.apply(kSeeked);
  return sd_bus_reply_method_return(m, nullptr);
}

int onSetPosition(sd_bus_message* m, void* ud, sd_bus_error*) {
  const char* track = nullptr;
  std::int64_t position = 0;
  int r = sd_bus_message_read(m, "ox", &track, &position);
  if (r < 0) return r;
  Server& server = serverOf(ud);
  Server::record("called SetPosition %s %lld", track, static_cast<long long>(position));
  auto it = server.model().metadata.find("mpris:trackid");
  // A request naming another track, or a negative position, moves nothing and sends no Seeked, yet
  // it is still recorded and gets an empty reply.
  bool current = it != server.model().metadata.end() && it->second.text == track;
  if (current && position >= 0) {
    server.model().positionUs = position;
    server.apply(kSeeked);
  }
  return sd_bus_reply_method_return(m, nullptr);
}

int onOpenUri(sd_bus_message* m, void*, sd_bus_error*) {
  const char* uri = nullptr;
  int r = sd_bus_message_read(m, "s", &uri);
  if (r < 0) return r;
  Server::record("called OpenUri %s", uri);
  return sd_bus_reply_method_return(m, nullptr);
}

// Needed on each property that apply announces: sd_bus_emit_properties_changed puts the value in
// the signal for a property with this flag and fails for one with no change flag at all.
constexpr auto kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// DesktopEntry is optional in MPRIS; a player without one does not have the property at all,
// so the root interface comes in two variants.
const sd_bus_vtable kRootWithEntry[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", onRaise, 0),
    SD_BUS_METHOD("Quit", "", "", onQuit, 0),
    SD_BUS_PROPERTY("CanQuit", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanRaise", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("HasTrackList", "b", getFalse, 0, 0),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, kEmits),
    SD_BUS_PROPERTY("DesktopEntry", "s", getDesktopEntry, 0, kEmits),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getSchemes, 0, 0),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getNoStrings, 0, 0),
    SD_BUS_VTABLE_END,
};

// Must match kRootWithEntry in all but DesktopEntry, since exportRoot can swap one table for the
// other while the player runs.
const sd_bus_vtable kRootWithoutEntry[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", onRaise, 0),
    SD_BUS_METHOD("Quit", "", "", onQuit, 0),
    SD_BUS_PROPERTY("CanQuit", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanRaise", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("HasTrackList", "b", getFalse, 0, 0),
    SD_BUS_PROPERTY("Identity", "s", getIdentity, 0, kEmits),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getSchemes, 0, 0),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getNoStrings, 0, 0),
    SD_BUS_VTABLE_END,
};

// Position is never signalled, as with most players: clients must read it.
const sd_bus_vtable kPlayer[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", onNext, 0),
    SD_BUS_METHOD("Previous", "", "", onPrevious, 0),
    SD_BUS_METHOD("Pause", "", "", onPause, 0),
    SD_BUS_METHOD("PlayPause", "", "", onPlayPause, 0),
    SD_BUS_METHOD("Stop", "", "", onStop, 0),
    SD_BUS_METHOD("Play", "", "", onPlay, 0),
    SD_BUS_METHOD("Seek", "x", "", onSeek, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", onSetPosition, 0),
    SD_BUS_METHOD("OpenUri", "s", "", onOpenUri, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", getStatus, 0, kEmits),
    SD_BUS_PROPERTY("Rate", "d", getRate, 0, kEmits),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, kEmits),
    SD_BUS_PROPERTY("Volume", "d", getVolume, 0, 0),
    SD_BUS_PROPERTY("Position", "x", getPosition, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", getVolume, 0, 0),
    SD_BUS_PROPERTY("MaximumRate", "d", getVolume, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanGoPrevious", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanPlay", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanPause", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanSeek", "b", getTrue, 0, 0),
    SD_BUS_PROPERTY("CanControl", "b", getTrue, 0, 0),
    SD_BUS_VTABLE_END,
};

// Announces PlaybackStatus as changed without its value, as some players do: clients must ask.
void emitStatusInvalidated(sd_bus* bus) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(bus, &m, kPath, "org.freedesktop.DBus.Properties",
                                    "PropertiesChanged");
  // The 0 is an empty dictionary of changed values; the 1 is the length of the list of invalidated
  // names.
  if (r >= 0) r = sd_bus_message_append(m, "sa{sv}as", kPlayerInterface, 0, 1, "PlaybackStatus");
  if (r >= 0) sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
}

// Runs before any object sees a message: a mute player swallows every method call (it never
// answers), a slow one sleeps before each property read.
int filterCalls(sd_bus_message* m, void* ud, sd_bus_error*) {
  std::uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  const Model& model = serverOf(ud).model();
  // Returning 1 marks the call as handled, so no vtable sees it and no error goes back; such calls
  // are not recorded either.
  if (model.mute) return 1;
  // A method call may arrive without an interface, which gives null here. The sleep below blocks
  // the player's only thread, so script lines on standard input wait too.
  const char* interface = sd_bus_message_get_interface(m);
  if (model.replyDelayMs > 0 && interface &&
      std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(model.replyDelayMs));
  return 0;
}

std::string busName(const Model& m) {
  return "org.mpris.MediaPlayer2." + m.name;
}

}  // namespace

Server::Server(sd_bus* bus, Model& model, std::function<void()> quit)
    : bus_(bus), model_(model), quit_(std::move(quit)) {}

// Adds the line feed itself. The flush is needed because stdout is fully buffered on a pipe, and a
// test waiting for the line would otherwise not see it.
void Server::record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int Server::exportRoot() {
  sd_bus_slot* slot = nullptr;
  const sd_bus_vtable* table = model_.hasDesktopEntry ? kRootWithEntry : kRootWithoutEntry;
  // The old registration has to go first: sd-bus refuses a second vtable for the same interface on
  // the same path.
  rootSlot_.reset();
  int r = sd_bus_add_object_vtable(bus_, &slot, kPath, kRootInterface, table, this);
  rootSlot_.reset(slot);
  return r;
}

// The name is taken last because clients find the player by it: whoever sees it appear, or reads
// the "owned" line, can call the objects at once. Errors are negative errno values; a failure to
// get the name comes back as -EEXIST, whatever its cause.
int Server::start() {
  sd_bus_slot* filter = nullptr;
  int r = sd_bus_add_filter(bus_, &filter, filterCalls, this);
  if (r < 0) return r;
  filterSlot_.reset(filter);
  r = exportRoot();
  if (r < 0) return r;
  sd_bus_slot* slot = nullptr;
  r = sd_bus_add_object_vtable(bus_, &slot, kPath, kPlayerInterface, kPlayer, this);
  playerSlot_.reset(slot);
  if (r < 0) return r;
  acquireName();
  return owned_ ? 0 : -EEXIST;
}

void Server::acquireName() {
  if (owned_) return;
  // With no flags, a name held by another connection is neither queued for nor taken over; the
  // request simply fails.
  int r = sd_bus_request_name(bus_, busName(model_).c_str(), 0);
  owned_ = r >= 0;
  if (owned_)
    record("owned %s", busName(model_).c_str());
  else
    std::fprintf(stderr, "mpris-test-player: cannot own %s\n", busName(model_).c_str());
}

// Gives up only the name. The objects stay exported and the connection open, so acquireName can
// bring the same player back.
void Server::releaseName() {
  if (!owned_) return;
  sd_bus_release_name(bus_, busName(model_).c_str());
  owned_ = false;
  record("released %s", busName(model_).c_str());
}

// effects is a bit mask, and the model must already hold the new values. Order matters: signals go
// out before the name changes, a mask with both kVanish and kAppear releases the name and takes it
// again, and kQuit comes last so that the rest has been queued by then.
void Server::apply(unsigned effects) {
  if (effects & kMetadata)
    sd_bus_emit_properties_changed(bus_, kPath, kPlayerInterface, "Metadata", nullptr);
  if (effects & kStatus)
    sd_bus_emit_properties_changed(bus_, kPath, kPlayerInterface, "PlaybackStatus", nullptr);
  if (effects & kRate)
    sd_bus_emit_properties_changed(bus_, kPath, kPlayerInterface, "Rate", nullptr);
  if (effects & kSeeked)
    sd_bus_emit_signal(bus_, kPath, kPlayerInterface, "Seeked", "x", model_.positionUs);
  if (effects & kDesktopEntry) {
    // The table must match hasDesktopEntry before the signal, because sd-bus looks the property up
    // in it. Once the entry is removed there is no property left to announce.
    exportRoot();
    if (model_.hasDesktopEntry)
      sd_bus_emit_properties_changed(bus_, kPath, kRootInterface, "DesktopEntry", nullptr);
  }
  if (effects & kIdentity)
    sd_bus_emit_properties_changed(bus_, kPath, kRootInterface, "Identity", nullptr);
  if (effects & kInvalidateStatus) emitStatusInvalidated(bus_);
  if (effects & kVanish) releaseName();
  if (effects & kAppear) acquireName();
  if (effects & kQuit) quit_();
}

}  // namespace testplayer
