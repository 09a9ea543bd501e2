#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the formatting and lints the scripts, builds
# build/ with the werror preset (warnings are errors, benchmarks included) and runs the whole
# suite, then clang-tidy on every translation unit of that build; then the suite again under
# AddressSanitizer + UBSan (without the tests that wait real seconds), the threaded layers under
# ThreadSanitizer, and each fuzz target for VT_FUZZ_SECONDS (40 s by default). VT_QUICK=1 stops
# after the main suite. Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
}

build_tree() {
  cmake -S . --preset werror
  cmake --build build -j"$(nproc)"
}

stage deps scripts/deps.sh
stage format scripts/check-format.sh
stage build build_tree
stage tests ctest --test-dir build --output-on-failure --timeout 300 -j2
if [[ "${VT_QUICK:-0}" == 1 ]]; then exit 0; fi

stage clang-tidy scripts/tidy.sh build
stage asan scripts/sanitize.sh asan
stage tsan scripts/sanitize.sh tsan
stage fuzz scripts/fuzz.sh "${VT_FUZZ_SECONDS:-40}"
echo "== all: $SECONDS s"
