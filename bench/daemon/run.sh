#!/bin/sh
# Runs the daemon's benchmarks against the daemon built in BUILD_DIR (default: build) and prints
# the figures as a table with their targets. Builds what it needs first. Runs the daemon in a
# private mount namespace (tests/run-in-namespace.sh), so it needs root, like the tests.
#
# Usage: bench/daemon/run.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
# The benchmarks are built in the trees of the werror preset (build/, CI's) and of the bench
# preset (build-bench/); a tree not configured yet is configured from its preset.
"$root/scripts/configure.sh" "$build" >/dev/null
grep -q '^VT_BENCH:BOOL=ON$' "$build/CMakeCache.txt" || {
  echo "$build is configured without the benchmarks: use cmake --preset werror or bench" >&2
  exit 2
}
cmake --build "$build" --target dozeward daemon-bench connect-exit reference admission-bench \
  >/dev/null
"$root/tests/run-in-namespace.sh" /usr/bin/python3 "$root/bench/daemon/run.py" "$build"
exec "$root/tests/run-in-namespace.sh" /usr/bin/python3 "$root/bench/daemon/admission.py" "$build"
