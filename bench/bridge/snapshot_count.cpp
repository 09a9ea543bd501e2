// Instruction counts of writing one snapshot line, for callgrind. Run it as
//   valgrind --tool=callgrind --collect-atstart=no bridge-snapshot-count WRITER CASE [REPEATS]
// with WRITER "bridge" or "rapidjson" and CASE "plain" or "artwork": collection is switched on
// only around the measured calls (after one warm-up call that sizes the reused buffers, as in a
// running bridge), so the totals are REPEATS lines' worth. It prints the line's length in bytes.
// "bridge-snapshot-count check" only checks that both writers produce the same value.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/snapshot.h"
#include "snapshot_fixture.h"

namespace {

const std::optional<std::string> kActiveBundle{std::string(bench::kActive)};

std::size_t countBridge(bool withArt, int repeats) {
  std::vector<bridge::PlayerEntry> entries = bench::makeEntries(withArt);
  bridge::ArtMemory artSent;
  std::string line;
  for (int i = 0; i <= repeats; ++i) {
    artSent.clear();  // so the artwork counts as changed on every line
    bridge::PathMap newPaths;
    if (i > 0) CALLGRIND_TOGGLE_COLLECT;
    bridge::assembleSnapshot(entries, kActiveBundle, artSent, newPaths, line);
    if (i > 0) CALLGRIND_TOGGLE_COLLECT;
  }
  return line.size();
}

std::size_t countRapidJson(bool withArt, int repeats) {
  std::vector<bridge::PlayerEntry> entries = bench::makeEntries(withArt);
  bench::RapidJsonLine writer;
  std::size_t size = 0;
  for (int i = 0; i <= repeats; ++i) {
    if (i > 0) CALLGRIND_TOGGLE_COLLECT;
    size = writer.write(entries, bench::kActive).size();
    if (i > 0) CALLGRIND_TOGGLE_COLLECT;
  }
  return size;
}

int check() {
  for (bool withArt : {false, true}) {
    const bench::BothLines lines = bench::writeBoth(withArt);
    if (!bench::sameJson(lines.bridge, lines.rapidJson)) {
      std::fprintf(stderr, "lines differ:\n%s\n%s\n", lines.bridge.c_str(),
                   lines.rapidJson.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes (bridge), %zu bytes (RapidJSON)\n", withArt ? "artwork" : "plain",
                lines.bridge.size(), lines.rapidJson.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "check") return check();
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s bridge|rapidjson plain|artwork [repeats] | check\n", argv[0]);
    return 2;
  }
  const std::string_view writer = argv[1];
  const bool withArt = std::string_view(argv[2]) == "artwork";
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 10;
  if (repeats < 1 || (writer != "bridge" && writer != "rapidjson")) return 2;
  const std::size_t size =
      writer == "bridge" ? countBridge(withArt, repeats) : countRapidJson(withArt, repeats);
  std::printf("%zu\n", size);
  return 0;
}
