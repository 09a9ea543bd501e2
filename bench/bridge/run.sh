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
# The benchmarks are built only with VT_BENCH; a new build is RelWithDebInfo, an existing one keeps
# its type.
type=()
[[ -f $build/CMakeCache.txt ]] || type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if ! cmake -S "$root" -B "$build" "${type[@]}" -DVT_BENCH=ON >"$log" 2>&1 ||
   ! cmake --build "$build" -j"$(nproc)" --target bridge-snapshot-bench bridge-snapshot-count \
       mediascout mediascout-host vt_mediaremote >>"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
/usr/bin/python3 "$root/bench/bridge/run.py" "$build" "$@"
