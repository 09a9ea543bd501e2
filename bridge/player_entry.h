// The record of one player during a refresh: filled by the gathering steps, read by the snapshot.
// The seven information items sit in a fixed array in the order of `kInfoItems`, which also maps
// the now-playing library's information keys to the keys of the snapshot line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/mediaremote/mediaremote.h"

namespace bridge {

struct InfoItem {
  std::string_view outputKey;
  std::string_view infoKey;
};

inline constexpr std::array<InfoItem, 7> kInfoItems = {{
    {"album", mediaremote::kInfoAlbum},
    {"artist", mediaremote::kInfoArtist},
    {"artworkID", mediaremote::kInfoArtworkIdentifier},
    {"duration", mediaremote::kInfoDuration},
    {"elapsed", mediaremote::kInfoElapsedTime},
    {"rate", mediaremote::kInfoPlaybackRate},
    {"title", mediaremote::kInfoTitle},
}};

constexpr std::size_t infoRow(std::string_view outputKey) {
  for (std::size_t i = 0; i < kInfoItems.size(); ++i) {
    if (kInfoItems[i].outputKey == outputKey) return i;
  }
  return kInfoItems.size();
}

inline constexpr std::size_t kArtworkIdRow = infoRow("artworkID");
inline constexpr std::size_t kTitleRow = infoRow("title");

struct PlayerEntry {
  std::string bundle{};
  // The resolved player path, which commands go to; null when unresolved.
  foundation::Object path{};
  // Each item is nil, a string or a finite number, as the now-playing library gave it.
  std::array<foundation::Value, kInfoItems.size()> info{};
  std::optional<double> timestamp{};     // seconds since 1970
  std::optional<std::uint32_t> state{};  // playback state code (mediaremote::kState...)
  foundation::Value art{};               // artwork bytes; nil when there are none

  const foundation::Value& title() const { return info[kTitleRow]; }
  const foundation::Value& artworkId() const { return info[kArtworkIdRow]; }
};

}  // namespace bridge
