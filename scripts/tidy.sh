#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on every translation unit of a build's
# compile_commands.json (CI's: build/, configured with the benchmarks on, so that they are read
# too; the unit test programs are listed there even when the build leaves them out), in
# parallel, and fails on any finding. A finding in a header is shown once, however many
# translation units include it.
#
# Usage: scripts/tidy.sh [BUILD_DIR]        (default build/; it must be configured)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[[ -f "$build/compile_commands.json" ]] || {
  echo "no $build/compile_commands.json: configure first (cmake --preset werror)" >&2
  exit 2
}

log=$build/tidy.log
status=0
# run-clang-tidy always asks for colours; the log keeps plain text.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$log" ||
  status=$?
# Each finding once: "file:line:column: warning: text [check]".
findings=$(grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "$log" | sort -u || true)
if [[ -n "$findings" ]]; then
  echo "$findings"
  echo "clang-tidy: $(wc -l <<<"$findings") findings (whole output in $log)" >&2
  exit 1
fi
if ((status != 0)); then
  tail -n 40 "$log" >&2
  echo "clang-tidy failed (status $status; whole output in $log)" >&2
  exit 1
fi
echo "clang-tidy: no findings in $(grep -c '"file"' "$build/compile_commands.json") translation units"
