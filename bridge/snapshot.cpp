// Snapshot assembly. A title may come as a string or as a finite number; a number counts as the
// title's text (its digits), so that "title" in the line is always a non-empty string and the
// artwork identity reads the same way. Players are listed in the order their bundles first
// qualified, which keeps consecutive lines comparable.
#include "bridge/snapshot.h"

#include <charconv>

#include "platform/foundation/digest.h"

#include "platform/dispatch/queue_check.h"
#include "platform/foundation/json_writer.h"

namespace bridge {
namespace {

std::uint32_t stateOf(const PlayerEntry& entry) {
  return entry.state.value_or(mediaremote::kStateUnknown);
}

// A title given as a number always has text (its digits); a string title must not be empty.
bool qualifies(const PlayerEntry& entry) {
  if (!entry.path) return false;
  const std::string* title = entry.title().string();
  return title ? !title->empty() : entry.title().isNumber();
}

// One entry per bundle: the first qualifying entry that plays, else the first qualifying one.
std::vector<PlayerEntry*> pickEntries(std::vector<PlayerEntry>& entries) {
  std::vector<PlayerEntry*> kept;
  for (PlayerEntry& entry : entries) {
    if (!qualifies(entry)) continue;
    PlayerEntry** same = nullptr;
    for (PlayerEntry*& candidate : kept) {
      if (candidate->bundle == entry.bundle) same = &candidate;
    }
    if (!same) {
      kept.push_back(&entry);
    } else if (stateOf(**same) != mediaremote::kStatePlaying &&
               stateOf(entry) == mediaremote::kStatePlaying) {
      *same = &entry;
    }
  }
  return kept;
}

bool listed(const std::vector<PlayerEntry*>& kept, std::string_view bundle) {
  for (const PlayerEntry* entry : kept) {
    if (entry->bundle == bundle) return true;
  }
  return false;
}

void writePlayer(foundation::JsonWriter& json, const PlayerEntry& entry, bool sendArt) {
  json.beginObject();
  json.memberString("bundle", entry.bundle);
  if (const std::string* title = entry.title().string()) {
    json.memberString("title", *title);
  } else {
    json.memberString("title", *itemText(entry.title()));
  }
  for (std::size_t row = 0; row < kInfoItems.size(); ++row) {
    if (row != kTitleRow) json.memberValue(kInfoItems[row].outputKey, entry.info[row]);
  }
  if (entry.timestamp) json.memberNumber("timestamp", *entry.timestamp);
  json.memberInteger("state", stateOf(entry));
  if (sendArt) json.memberBase64("artwork", *entry.art.bytes());
  json.endObject();
}

// Whether the bytes of an unchanged identity differ from those last sent: never for the same bytes
// object, else by their fingerprints (which happens once per new object).
bool bytesChanged(ArtVersions& versions, const std::string& bundle,
                  const std::shared_ptr<const foundation::Bytes>& bytes) {
  auto known = versions.find(bundle);
  if (known == versions.end()) {
    versions.emplace(bundle, SentBytes{bytes, foundation::digest64(*bytes)});
    return false;
  }
  SentBytes& sent = known->second;
  if (!sent.bytes.owner_before(bytes) && !bytes.owner_before(sent.bytes)) return false;
  if (foundation::digest64(*bytes) != sent.digest) return true;
  sent.bytes = bytes;
  return false;
}

// The artwork of a line that never went out counts as unsent, unless a later line sent other.
void forgetCarried(Bridge& bridge, const CarriedArt& lost) {
  for (const auto& [bundle, identity] : lost) {
    auto sent = bridge.artSent.find(bundle);
    if (sent == bridge.artSent.end() || sent->second != identity) continue;
    bridge.artSent.erase(sent);
    bridge.artVersions.erase(bundle);
  }
}

}  // namespace

std::optional<std::string> itemText(const foundation::Value& item) {
  if (const std::string* text = item.string()) return *text;
  char buffer[32];
  std::to_chars_result result{};
  if (const std::int64_t* integer = item.integer()) {
    result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
  } else if (const double* real = item.real()) {
    result = std::to_chars(buffer, buffer + sizeof buffer, *real);
  } else {
    return std::nullopt;
  }
  return std::string(buffer, result.ptr);
}

std::string artworkIdentity(const PlayerEntry& entry) {
  const foundation::Bytes* art = entry.art.bytes();
  std::string identity = itemText(entry.artworkId()).value_or("");
  identity += '|';
  identity += itemText(entry.title()).value_or("");
  identity += '|';
  identity += std::to_string(art ? art->size() : 0);
  return identity;
}

void assembleSnapshot(std::vector<PlayerEntry>& entries, const std::optional<std::string>& active,
                      ArtMemory& artSent, PathMap& newPaths, std::string& line,
                      ArtVersions* versions, CarriedArt* carried) {
  const std::vector<PlayerEntry*> kept = pickEntries(entries);
  line.clear();
  foundation::JsonWriter json(line);
  json.beginObject();
  json.memberString("active", active.value_or(""));
  json.beginArray("players");
  for (PlayerEntry* entry : kept) {
    newPaths.insert_or_assign(entry->bundle, entry->path);
    bool sendArt = false;
    if (entry->art.bytes()) {
      std::string identity = artworkIdentity(*entry);
      auto sent = artSent.find(entry->bundle);
      const std::shared_ptr<const foundation::Bytes> bytes = entry->art.sharedBytes();
      sendArt = sent == artSent.end() || sent->second != identity ||
                (versions && bytesChanged(*versions, entry->bundle, bytes));
      if (sendArt) {
        if (versions) {
          versions->insert_or_assign(entry->bundle, SentBytes{bytes, foundation::digest64(*bytes)});
        }
        if (carried) carried->emplace_back(entry->bundle, identity);
        artSent.insert_or_assign(entry->bundle, std::move(identity));
      }
    }
    writePlayer(json, *entry, sendArt);
  }
  json.endArray();
  json.endObject();
  std::erase_if(artSent, [&](const auto& sent) { return !listed(kept, sent.first); });
  if (versions)
    std::erase_if(*versions, [&](const auto& sent) { return !listed(kept, sent.first); });
}

void finishRefresh(Bridge& bridge, std::vector<PlayerEntry>& entries,
                   const std::optional<std::string>& active) {
  DISPATCH_ASSERT_ON_QUEUE(*bridge.queue);
  if (std::optional<CarriedArt> lost = bridge.output->withdraw()) forgetCarried(bridge, *lost);
  PathMap newPaths;
  CarriedArt carried;
  assembleSnapshot(entries, active, bridge.artSent, newPaths, bridge.line, &bridge.artVersions,
                   &carried);
  bridge.paths = std::move(newPaths);
  bridge.line.push_back('\n');
  bridge.output->submit(std::exchange(bridge.line, {}), std::move(carried));
}

}  // namespace bridge
