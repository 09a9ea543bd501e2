#!/bin/sh
# Builds the libFuzzer targets with clang 14 (AddressSanitizer and UBSan, every library
# instrumented for coverage) in build-fuzz, then runs each from its seed corpus in tests/fuzz/
# for a bounded time. Fails on the first crash, leak, sanitizer report or timeout; the input
# that caused it is kept as build-fuzz/artifacts/<target>-*.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, every target)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"xpc_frame_fuzz security_requirement_fuzz"}

# The seed folder of each target (its dictionary, if any, is tests/fuzz/<folder>.dict).
seeds_of() {
  case $1 in
    xpc_frame_fuzz) echo xpc_frame ;;
    security_requirement_fuzz) echo security_requirement ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

# The fuzz preset: clang 14, ASan + UBSan, every library instrumented for coverage.
cmake -S "$root" --preset fuzz >/dev/null
# Requirement texts longer than this add no structure (the parser is linear); frames are capped
# by the wire format itself (4 KiB, libFuzzer's default input limit).
options_of() {
  case $1 in
    security_requirement_fuzz) echo "-max_len=512" ;;
    *) echo "" ;;
  esac
}

# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

mkdir -p "$build/artifacts"
for target in $targets; do
  name=$(seeds_of "$target")
  work=$build/corpus/$name
  mkdir -p "$work"
  dict=""
  [ -f "$root/tests/fuzz/$name.dict" ] && dict="-dict=$root/tests/fuzz/$name.dict"
  echo "== $target for ${seconds}s"
  # New inputs go to the work folder; the committed seeds are only read.
  # shellcheck disable=SC2086,SC2046  # the dictionary and options split into words on purpose
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" $dict $(options_of "$target") \
    "$work" "$root/tests/fuzz/$name" 2>"$build/$target.log" || {
    tail -n 60 "$build/$target.log" >&2
    echo "FAIL: $target found a problem; see $build/artifacts/" >&2
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build/$target.log" | sed "s/^/$target /"
done
