#!/usr/bin/env bash
# Builds the bridge's benchmarks in BUILD_DIR (configuring it when needed) and runs them all:
#   bench/bridge/run.sh BUILD_DIR [--idle-seconds N] [--rounds N] [--skip-live]
# It takes about three minutes (one of them the idle window) and prints a summary table.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 BUILD_DIR [--idle-seconds N] [--rounds N] [--skip-live]" >&2
  exit 2
fi
build=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The benchmarks are built in the trees of the werror preset (build/, CI's) and of the bench
# preset (build-bench/); a tree not configured yet is configured from its preset.
if ! "$root/scripts/configure.sh" "$build" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if ! grep -q '^VT_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "$build is configured without the benchmarks: use cmake --preset werror or bench" >&2
  exit 2
fi
if ! cmake --build "$build" -j"$(nproc)" --target bridge-snapshot-bench bridge-snapshot-count \
       mediascout mediascout-host vt_mediaremote >>"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
/usr/bin/python3 "$root/bench/bridge/run.py" "$build" "$@"
