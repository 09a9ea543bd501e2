// Inputs for the snapshot benchmarks, and the RapidJSON writer they are measured against. The
// RapidJSON line carries exactly the values of the bridge's line, so the two differ only in how
// they are written (RapidJSON leaves "/" unescaped and trusts its input to be valid UTF-8).
#include "snapshot_fixture.h"

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <memory>

#include "bridge/snapshot.h"
#include "platform/foundation/base64.h"

namespace bench {
namespace {

using foundation::Value;

struct Track {
  const char* bundle;
  const char* title;
  const char* artist;
  const char* album;
  const char* artworkId;
  double duration;
  double elapsed;
  std::uint32_t state;
};

// The texts mix plain ASCII, multi-byte UTF-8, quotes that need escaping and slashes, so string
// writing meets each of these cases.
constexpr Track kTracks[] = {
    {"org.videolan.vlc", "Clair de lune (Suite bergamasque, L. 75)", "Claude Debussy",
     "Préludes & Nocturnes", "file:///home/user/Music/Debussy/cover.jpg", 301.973, 42.117, 1},
    {"mpv", "Smörgåsbord — live at the Café Ünter", "The Ärgerlich Band, Jürgen Ø", "Live 2024",
     "/org/mpris/MediaPlayer2/Track/7", 245.0, 131.5, 2},
    {"firefox", "Lecture 12: Dynamic Programming \"part 2\"", "MIT OpenCourseWare", "",
     "https://i.ytimg.com/vi/OQ5jsbhAv_M/hqdefault.jpg", 4711.209, 1804.62, 2},
};

// Pseudo-random bytes from a fixed seed, identical on every run. The generator's arithmetic wraps
// modulo 2^32 by design; its low bits repeat after short cycles, so each byte comes from the top
// eight. The 153600 bytes become 204800 characters of Base64.
foundation::Bytes artwork() {
  foundation::Bytes bytes(kArtworkBytes);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

bridge::PlayerEntry entryFor(const Track& track) {
  bridge::PlayerEntry entry;
  entry.bundle = track.bundle;
  entry.path = std::make_shared<int>(0);
  // Rows are copied by index, so this order must match bridge::kInfoItems, and that table may have
  // no more rows than there are values here. The sixth value follows from the state: 1 gives 1.0,
  // 2 gives 0.0.
  const Value items[] = {Value(track.album),     Value(track.artist),
                         Value(track.artworkId), Value(track.duration),
                         Value(track.elapsed),   Value(track.state == 1 ? 1.0 : 0.0),
                         Value(track.title)};
  for (std::size_t row = 0; row < bridge::kInfoItems.size(); ++row) entry.info[row] = items[row];
  entry.timestamp = 1781000000.123456;
  entry.state = track.state;
  return entry;
}

// A nil item leaves out its key as well. The last branch dereferences real() unchecked, so an item
// must be nil, a string, an integer or a real.
template <typename Writer>
void writeItem(Writer& json, std::string_view key, const Value& item) {
  if (item.isNil()) return;
  json.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
  if (const std::string* text = item.string()) {
    json.String(text->data(), static_cast<rapidjson::SizeType>(text->size()));
  } else if (const std::int64_t* integer = item.integer()) {
    json.Int64(*integer);
  } else {
    json.Double(*item.real());
  }
}

}  // namespace

std::vector<bridge::PlayerEntry> makeEntries(bool withArt) {
  std::vector<bridge::PlayerEntry> entries;
  for (const Track& track : kTracks) entries.push_back(entryFor(track));
  if (withArt) entries.front().art = Value(artwork());
  return entries;
}

// The returned view points into buffer_, so it holds only until the next write() or the end of
// this object.
std::string_view RapidJsonLine::write(const std::vector<bridge::PlayerEntry>& entries,
                                      std::string_view active) {
  buffer_.Clear();
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer_);
  json.StartObject();
  json.Key("active");
  json.String(active.data(), static_cast<rapidjson::SizeType>(active.size()));
  json.Key("players");
  json.StartArray();
  for (const bridge::PlayerEntry& entry : entries) {
    json.StartObject();
    json.Key("bundle");
    json.String(entry.bundle.data(), static_cast<rapidjson::SizeType>(entry.bundle.size()));
    writeItem(json, "title", entry.title());
    for (std::size_t row = 0; row < bridge::kInfoItems.size(); ++row) {
      // The title was already written ahead of the loop; without this test its key would appear
      // twice.
      if (row != bridge::kTitleRow)
        writeItem(json, bridge::kInfoItems[row].outputKey, entry.info[row]);
    }
    if (entry.timestamp) {
      json.Key("timestamp");
      json.Double(*entry.timestamp);
    }
    json.Key("state");
    // A missing state is written as 0, whereas a missing timestamp drops its key.
    json.Uint(entry.state.value_or(0));
    if (const foundation::Bytes* art = entry.art.bytes()) {
      // appendBase64 adds to what is there, so the previous line's artwork has to go first.
      base64_.clear();
      foundation::appendBase64(base64_, *art);
      json.Key("artwork");
      json.String(base64_.data(), static_cast<rapidjson::SizeType>(base64_.size()));
    }
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return {buffer_.GetString(), buffer_.GetSize()};
}

// Text that fails to parse equals nothing, not even itself. Array order counts, and numbers
// compare by value, so 245 matches 245.0.
bool sameJson(std::string_view a, std::string_view b) {
  rapidjson::Document first;
  rapidjson::Document second;
  first.Parse(a.data(), a.size());
  second.Parse(b.data(), b.size());
  return !first.HasParseError() && !second.HasParseError() && first == second;
}

BothLines writeBoth(bool withArt) {
  std::vector<bridge::PlayerEntry> entries = makeEntries(withArt);
  bridge::ArtMemory artSent;
  bridge::PathMap newPaths;
  BothLines lines;
  // Both writers get the same entries, the bridge first, so the comparison relies on this call
  // leaving the values RapidJSON reads unchanged. The empty artSent makes the artwork count as
  // new.
  bridge::assembleSnapshot(entries, std::string(kActive), artSent, newPaths, lines.bridge);
  RapidJsonLine writer;
  // Assigning to a string copies the line out before writer and its buffer are destroyed.
  lines.rapidJson = writer.write(entries, kActive);
  return lines;
}

}  // namespace bench
