// Wall-clock cost of writing one snapshot line: the bridge's snapshot assembly against RapidJSON's
// Writer producing the same line, for three players without artwork and with 150 KiB of artwork.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/snapshot.h"
#include "snapshot_fixture.h"

namespace {

const std::optional<std::string> kActiveBundle{std::string(bench::kActive)};

void bridgeLine(benchmark::State& state, bool withArt) {
  const std::vector<bridge::PlayerEntry> entries = bench::makeEntries(withArt);
  std::vector<bridge::PlayerEntry> input = entries;
  bridge::ArtMemory artSent;
  std::string line;
  for (auto _ : state) {
    artSent.clear();  // so the artwork counts as changed on every line
    bridge::PathMap newPaths;
    bridge::assembleSnapshot(input, kActiveBundle, artSent, newPaths, line);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

void rapidJsonLine(benchmark::State& state, bool withArt) {
  const std::vector<bridge::PlayerEntry> entries = bench::makeEntries(withArt);
  bench::RapidJsonLine writer;
  std::string_view line;
  for (auto _ : state) {
    line = writer.write(entries, bench::kActive);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

BENCHMARK_CAPTURE(bridgeLine, plain, false);
BENCHMARK_CAPTURE(rapidJsonLine, plain, false);
BENCHMARK_CAPTURE(bridgeLine, artwork, true);
BENCHMARK_CAPTURE(rapidJsonLine, artwork, true);

// Both writers must produce the same value, or the comparison means nothing.
bool sameLines() {
  for (bool withArt : {false, true}) {
    const bench::BothLines lines = bench::writeBoth(withArt);
    if (!bench::sameJson(lines.bridge, lines.rapidJson)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!sameLines()) {
    std::fprintf(stderr, "the bridge and RapidJSON lines differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
