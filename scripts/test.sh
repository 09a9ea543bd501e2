#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the formatting and lints the scripts, builds
# build/ with the werror preset (warnings are errors, benchmarks included) and runs its suite,
# then clang-tidy on every translation unit of that build (the unit tests' too, though build/ does
# not compile them); then the suite under AddressSanitizer + UBSan (the unit tests, and everything
# else but the tests that wait real seconds), each fuzz target for VT_FUZZ_SECONDS (40 s by
# default) beside it, and the threaded layers under ThreadSanitizer.
# VT_QUICK=1 builds build/ with the unit tests and stops after its suite.
#
# The sanitizer trees (the fuzz targets live in build-asan) are built in the background, at the
# lowest CPU and I/O priority, while a suite runs: the suites spend most of their time waiting (for
# real seconds, processes and buses) and take the cores whenever they want them. Compilations go
# through ccache, so that the packaging build (tests/system/packages.sh, same flags as build/) and
# later runs reuse build/'s objects. Each stage prints its length, the CPU time it used and the
# machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local TIMEFORMAT="== $1: %0R s (CPU %0U s user, %0S s system)"
  shift
  time "$@"
  echo "   load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

# build/ holds what ships, the programs the end-to-end tests drive and the benchmarks. The full run
# leaves the unit test programs out of it (VT_UNIT_TESTS): they are compiled once, in the
# sanitizer tree, and run there; a quick run has no sanitizer tree, so it builds and runs them here.
build_tree() {
  cmake -S . --preset werror -DVT_UNIT_TESTS="$1"
  cmake --build build -j"$(nproc)"
}

# Background builds: NAME COMMAND... starts one in a process group of its own, its output in
# build/background-NAME.log; finish NAME waits for it and fails with its log's end if it failed.
declare -A background=()
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
trap stop_background EXIT
start_background() {
  local name=$1
  shift
  setsid nice -n 19 ionice -c 3 "$@" >"build/background-$name.log" 2>&1 &
  background[$name]=$!
}
finish() {
  local status=0
  wait "${background[$1]}" || status=$?
  unset "background[$1]"
  if ((status != 0)); then
    tail -n 60 "build/background-$1.log" >&2
    echo "building $1 failed (whole output in build/background-$1.log)" >&2
    return 1
  fi
}

stage deps scripts/deps.sh
# The compiler cache: read by CMake when it first configures a tree. Paths below the checkout are
# hashed relative to it, and the build directory is not hashed, so that build/ and build-release/
# share their objects. Depend mode takes the headers from the compiler's own dependency file
# instead of running the preprocessor first: on a fresh machine every compilation misses, and the
# extra preprocessing cost about a tenth of each.
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR-1}
export CCACHE_DEPEND=${CCACHE_DEPEND-1}
stage format scripts/check-format.sh
if [[ "${VT_QUICK:-0}" == 1 ]]; then
  stage build build_tree ON
  stage tests ctest --test-dir build --output-on-failure --timeout 300 -j2
  exit 0
fi
stage build build_tree OFF

# Both sanitizer trees build in the background from here on, one after the other.
start_background sanitizers scripts/sanitize.sh --build asan tsan
stage tests ctest --test-dir build --output-on-failure --timeout 300 -j2
stage clang-tidy scripts/tidy.sh build
stage "sanitizer builds (what was left)" finish sanitizers
# The fuzz targets (built in the sanitizer tree) run for their whole time beside the sanitized
# suite, at the lowest priority: the suite mostly waits.
start_background fuzz scripts/fuzz.sh "${VT_FUZZ_SECONDS:-40}"
stage asan scripts/sanitize.sh asan
stage "fuzzing (what was left)" finish fuzz
grep -E '^[a-z_]+_fuzz ' build/background-fuzz.log || true
stage tsan scripts/sanitize.sh tsan
echo "== all: $SECONDS s"
