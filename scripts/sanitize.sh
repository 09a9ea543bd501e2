#!/bin/sh
# Sanitizer runs of the test suite:
#   build-asan: the whole tree with clang 14 at -O0, AddressSanitizer + UBSan (and coverage
#               counters, for the fuzz targets built in the same tree: scripts/fuzz.sh), every test
#               but those labelled "realtime" (their length is real seconds waited: idle exits,
#               pauses between kills, players' timing; the main run has them). The unit tests
#               included: scripts/test.sh leaves them out of build/ and runs them only here;
#   build-tsan: clang 14 with ThreadSanitizer at -O1, the tests labelled "threads": those of the
#               dispatch and IPC layers (the code where threads meet: queues, timers, signal
#               sources, listener and connections).
# Both use the CMake presets of the same names (CMakePresets.json); queue checks are on in both.
# Fails when any test fails or a sanitizer reports. Each part can be run alone.
#
# Usage: scripts/sanitize.sh [--build] [asan|tsan]...      (default: both)
#   --build: only configure and build the trees (scripts/test.sh builds them while a suite waits).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
build_only=0
if [ "${1:-}" = --build ]; then
  build_only=1
  shift
fi
parts=${*:-"asan tsan"}

# Reports end the process with an error and say where; leaks are reported at exit.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

asan() {
  cmake -S "$root" --preset asan >/dev/null
  cmake --build "$root/build-asan" -j"$jobs"
  [ "$build_only" = 0 ] || return 0
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE '^realtime$'
}

tsan() {
  build=$root/build-tsan
  cmake -S "$root" --preset tsan >/dev/null
  cmake --build "$build" -j"$jobs" --target dispatch_test xpc_test
  [ "$build_only" = 0 ] || return 0
  # The tests labelled "threads": those of the two programs built above.
  ctest --test-dir "$build" --output-on-failure -j"$jobs" -L '^threads$'
}

for part in $parts; do
  case $part in
    asan) asan ;;
    tsan) tsan ;;
    *) echo "unknown part: $part (asan or tsan)" >&2; exit 2 ;;
  esac
done
