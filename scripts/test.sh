#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the formatting and lints the scripts, builds
# with warnings as errors, runs clang-tidy on every translation unit of that build and runs the
# whole suite; then the suite again under AddressSanitizer + UBSan, the threaded layers under
# ThreadSanitizer, and each fuzz target for VT_FUZZ_SECONDS (40 s by default). The sanitizer and
# fuzz stages add some twelve minutes on two cores; VT_QUICK=1 skips them while working on
# something.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/check-format.sh

cmake -S . --preset werror -DVT_BENCH=ON
cmake --build build -j"$(nproc)"
scripts/tidy.sh build
ctest --test-dir build --output-on-failure --timeout 300 -j2

if [[ "${VT_QUICK:-0}" == 1 ]]; then exit 0; fi
scripts/sanitize.sh asan tsan
scripts/fuzz.sh "${VT_FUZZ_SECONDS:-40}"
