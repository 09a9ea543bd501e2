// Metadata mapping tables. No state; runs on whatever queue calls it.
#include "platform/mediaremote/now_playing_info.h"

#include <optional>
#include <string>

#include "platform/mediaremote/artwork.h"
#include "platform/mediaremote/dbus_value.h"

namespace mediaremote {
namespace {

using foundation::Value;

// A string or a number as it is; nothing else.
std::optional<Value> passOn(const Value& v) {
  if (v.string() || v.isNumber()) return v;
  return std::nullopt;
}

std::optional<Value> microsToSeconds(const Value& v) {
  if (auto n = v.number()) return Value(*n / 1e6);
  return std::nullopt;
}

// A position is never before the start of the track: mpv, for one, reads slightly negative for
// a moment after a looped file wraps. NaN stays NaN (the reader drops it).
std::optional<Value> positionSeconds(const Value& v) {
  auto seconds = microsToSeconds(v);
  if (seconds && *seconds->real() <= 0) return Value(0.0);
  return seconds;
}

std::optional<Value> passBytes(const Value& v) {
  if (v.bytes()) return v;
  return std::nullopt;
}

std::optional<Value> asDouble(const Value& v) {
  if (auto n = v.number()) return Value(*n);
  return std::nullopt;
}

// xesam:artist is a list of names; a player that sends one plain string is taken at its word.
// The names stop once the text is as long as one string may be.
std::optional<Value> joinedNames(const Value& v) {
  const foundation::Array* names = v.array();
  if (!names) return passOn(v);
  std::string joined;
  bool any = false;
  for (const Value& name : *names) {
    if (!name.string() || joined.size() >= kMaxBusStringBytes) continue;
    if (any) joined += ", ";
    joined += *name.string();
    any = true;
  }
  if (!any) return std::nullopt;
  return Value(std::move(joined));
}

struct Row {
  std::string_view source;  // key in Metadata, or a property when `fromMetadata` is false
  bool fromMetadata;
  std::string_view infoKey;
  std::optional<Value> (*convert)(const Value&);
};

constexpr Row kRows[] = {
    {"xesam:title", true, kInfoTitle, passOn},
    {"xesam:artist", true, kInfoArtist, joinedNames},
    {"xesam:album", true, kInfoAlbum, passOn},
    {"mpris:artUrl", true, kInfoArtworkIdentifier, passOn},
    {kInlineArtworkKey, true, kInfoArtworkData, passBytes},
    {"mpris:length", true, kInfoDuration, microsToSeconds},
    {"Position", false, kInfoElapsedTime, positionSeconds},
    {"Rate", false, kInfoPlaybackRate, asDouble},
};

struct StateWord {
  std::string_view word;
  std::uint32_t code;
};

constexpr StateWord kStates[] = {
    {"Playing", kStatePlaying},
    {"Paused", kStatePaused},
    {"Stopped", kStateStopped},
};

constexpr std::string_view kUsedMetadata[] = {"xesam:title",  "xesam:artist", "xesam:album",
                                              "mpris:artUrl", "mpris:length", "mpris:trackid"};

}  // namespace

Value usedMetadata(const Value& metadata) {
  foundation::Map used;
  for (std::string_view key : kUsedMetadata)
    if (const Value& value = metadata[key]; !value.isNil()) used.emplace(std::string(key), value);
  // A cover inside its URL is decoded once, here, and the URL kept as its short name: the
  // information is copied at every refresh, and a reader needs a name, not megabytes of text.
  auto art = used.find("mpris:artUrl");
  if (art != used.end() && art->second.string() && isDataUri(*art->second.string())) {
    const std::string& uri = *art->second.string();
    if (auto bytes = decodeDataUri(uri))
      used.emplace(std::string(kInlineArtworkKey), std::move(*bytes));
    art->second = dataUriName(uri);
  }
  return Value(std::move(used));
}

foundation::Map infoFromPlayerProperties(const Value& properties, foundation::Date readAt) {
  foundation::Map info;
  const Value& metadata = properties["Metadata"];
  for (const Row& row : kRows) {
    const Value& source = row.fromMetadata ? metadata[row.source] : properties[row.source];
    if (auto value = row.convert(source)) info.emplace(std::string(row.infoKey), *value);
  }
  // Rate is the speed setting, which a paused player keeps; the information's rate is how fast
  // the position moves, so that elapsed + (now - timestamp) * rate stays right while paused. A
  // status that is missing or not one of the MPRIS words says nothing: the Rate stands.
  std::uint32_t state = playbackStateCode(properties["PlaybackStatus"]);
  if (state == kStatePaused || state == kStateStopped)
    info.insert_or_assign(std::string(kInfoPlaybackRate), Value(0.0));
  // A player that cannot change its speed may leave Rate out (Audacious does); playing, it moves
  // at 1.0, as MPRIS says such a player reports.
  if (state == kStatePlaying) info.try_emplace(std::string(kInfoPlaybackRate), Value(1.0));
  info.emplace(std::string(kInfoTimestamp), Value(readAt));
  return info;
}

std::uint32_t playbackStateCode(const Value& status) {
  const std::string* word = status.string();
  if (!word) return kStateUnknown;
  for (const StateWord& s : kStates)
    if (s.word == *word) return s.code;
  return kStateUnknown;
}

}  // namespace mediaremote
