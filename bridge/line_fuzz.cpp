// Fuzz target for what outside input reaches: player-supplied texts going into a snapshot line,
// and command lines. Every line must be one valid JSON object in valid UTF-8 with the texts
// intact (up to the repair of ill-formed UTF-8), and no command line may crash the parser.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/commands.h"
#include "bridge/snapshot.h"
#include "platform/foundation/utf8.h"

namespace {

// Splits the input at NUL bytes into up to `count` texts.
std::vector<std::string> fields(std::string_view data, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const std::size_t cut = data.find('\0');
    if (cut == std::string_view::npos) break;
    out.emplace_back(data.substr(0, cut));
    data.remove_prefix(cut + 1);
  }
  out.emplace_back(data);
  out.resize(count);
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  char line[bridge::kLineBuffer] = {};
  std::memcpy(line, data, std::min(size, sizeof line - 1));
  std::ignore = bridge::parseCommandLine(line);

  const std::vector<std::string> texts = fields(input, 4);
  bridge::PlayerEntry entry;
  entry.bundle = texts[0].empty() ? "b" : texts[0];
  entry.path = std::make_shared<int>(0);
  entry.info[bridge::kTitleRow] = texts[1].empty() ? "t" : texts[1];
  entry.info[bridge::infoRow("artist")] = texts[2];
  entry.info[bridge::kArtworkIdRow] = texts[3];
  entry.art = foundation::Bytes(data, data + size);
  std::vector<bridge::PlayerEntry> entries = {entry};
  bridge::ArtMemory artSent;
  bridge::PathMap paths;
  std::string out;
  bridge::assembleSnapshot(entries, texts[2], artSent, paths, out);

  check(foundation::isValidUtf8(out));
  const auto json = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  check(json.is_object() && json["players"].size() == 1);
  if (foundation::isValidUtf8(texts[2])) check(json["players"][0]["artist"] == texts[2]);
  return 0;
}
