// The inputs of the snapshot benchmarks and the same line written with RapidJSON for comparison.
// Single-threaded: each benchmark owns the values it builds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>

#include "bridge/player_entry.h"
#include "bridge/state.h"

namespace bench {

inline constexpr std::size_t kArtworkBytes = std::size_t{150} * 1024;
inline constexpr std::string_view kActive = "org.videolan.vlc";

// Three players as one refresh gathers them (paths resolved, every information item present);
// with `withArt` the first one also carries kArtworkBytes of artwork.
std::vector<bridge::PlayerEntry> makeEntries(bool withArt);

// Writes the line the bridge writes for a set of entries (every player listed, artwork included
// when present) with RapidJSON's Writer, reusing its buffers from line to line as the bridge does.
class RapidJsonLine {
 public:
  std::string_view write(const std::vector<bridge::PlayerEntry>& entries, std::string_view active);

 private:
  rapidjson::StringBuffer buffer_;
  std::string base64_;
};

// The line each writer writes for makeEntries(withArt), for checking that the two agree.
struct BothLines {
  std::string bridge;
  std::string rapidJson;
};
BothLines writeBoth(bool withArt);

// Whether two JSON texts hold the same value (member order aside).
bool sameJson(std::string_view a, std::string_view b);

}  // namespace bench
