#!/bin/sh
# Builds the libFuzzer targets in the sanitizer tree build-asan (clang 14, AddressSanitizer and
# UBSan, every library instrumented for coverage: the asan preset), then runs each from its seed
# corpus in tests/fuzz/ for a bounded time, as many side by side as there are cores. Fails on any
# crash, leak, sanitizer report or timeout; the input that caused it is kept as
# build-asan/fuzz/artifacts/<target>-*.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 40 s, every target)
#        scripts/fuzz.sh --build [TARGET...]       (only build them)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-asan
build_only=0
if [ "${1:-}" = --build ]; then
  build_only=1
  shift
fi
seconds=40
if [ "$build_only" = 0 ] && [ $# -gt 0 ]; then
  seconds=$1
  shift
fi

# Every fuzz target, one a line: its name, its seed folder under tests/fuzz/ (its dictionary, if
# any, is tests/fuzz/<folder>.dict) and its libFuzzer options. Requirement texts longer than 512
# bytes add no structure (the parser is linear); frames are capped by the wire format itself
# (4 KiB, libFuzzer's default input limit); a bridge input is a command line and a player's texts
# and artwork, all of which a few KiB cover.
all_targets='
xpc_frame_fuzz             xpc_frame
security_requirement_fuzz  security_requirement  -max_len=512
bridge_line_fuzz           bridge_line
'

# A target defined with vt_add_fuzzer but missing above would silently never run.
grep -rhoE 'vt_add_fuzzer\([a-z0-9_]+' --include=CMakeLists.txt \
  "$root/platform" "$root/bridge" "$root/tests" "$root/tools" | cut -d'(' -f2 |
  while read -r defined; do
    echo "$all_targets" | grep -q "^$defined " || {
      echo "fuzz target $defined is not in scripts/fuzz.sh's list" >&2
      exit 2
    }
  done

row_of() {
  echo "$all_targets" | grep "^$1 " || { echo "unknown fuzz target: $1" >&2; exit 2; }
}

targets=${*:-$(echo "$all_targets" | cut -d' ' -f1)}
for target in $targets; do row_of "$target" >/dev/null; done

"$root/scripts/configure.sh" "$build" >/dev/null
# shellcheck disable=SC2086  # one target a word
cmake --build "$build" -j"$(nproc)" --target $targets
[ "$build_only" = 0 ] || exit 0

# Runs one target for the whole time; prints its figures, or its log's end when it failed.
fuzz_one() {
  # shellcheck disable=SC2046  # the row splits into its fields
  set -- $(row_of "$1")
  target=$1 name=$2
  shift 2
  work=$build/fuzz/corpus/$name
  mkdir -p "$work"
  if [ -f "$root/tests/fuzz/$name.dict" ]; then set -- "$@" "-dict=$root/tests/fuzz/$name.dict"; fi
  # New inputs go to the work folder; the committed seeds are only read.
  if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$target-" "$@" \
    "$work" "$root/tests/fuzz/$name" 2>"$build/fuzz/$target.log"; then
    tail -n 60 "$build/fuzz/$target.log" >&2
    echo "FAIL: $target found a problem; see $build/fuzz/artifacts/" >&2
    return 1
  fi
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build/fuzz/$target.log" | sed "s/^/$target /"
}

# A libFuzzer target works on one core: as many run side by side as there are cores, each for the
# whole time, so that no core waits while targets take their turn.
mkdir -p "$build/fuzz/artifacts"
failed=0
# shellcheck disable=SC2086  # one target a word
set -- $targets
while [ $# -gt 0 ]; do
  pids=
  for _ in $(seq "$(nproc)"); do
    [ $# -gt 0 ] || break
    echo "== $1 for ${seconds}s"
    fuzz_one "$1" &
    pids="$pids $!"
    shift
  done
  for pid in $pids; do wait "$pid" || failed=1; done
done
[ "$failed" = 0 ]
