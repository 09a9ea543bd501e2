#!/bin/sh
# Runs the daemon's benchmarks against the daemon built in BUILD_DIR (default: build) and prints
# the figures as a table with their targets. Builds what it needs first. Runs the daemon in a
# private mount namespace (tests/run-in-namespace.sh), so it needs root, like the tests.
#
# Usage: bench/daemon/run.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
# The benchmarks are built only with VT_BENCH; turn it on in the given build.
cmake -S "$root" -B "$build" -DVT_BENCH=ON >/dev/null
cmake --build "$build" --target dozeward daemon-bench connect-exit reference admission-bench \
  >/dev/null
"$root/tests/run-in-namespace.sh" /usr/bin/python3 "$root/bench/daemon/run.py" "$build/bin"
exec "$root/tests/run-in-namespace.sh" /usr/bin/python3 "$root/bench/daemon/admission.py" \
  "$build/bin"
