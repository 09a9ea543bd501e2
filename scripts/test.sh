#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the formatting, builds with warnings as
# errors and runs the whole suite.
#
# VT_FULL=1 then also runs the suite under AddressSanitizer + UBSan, the threaded layers under
# ThreadSanitizer and each fuzz target for about a minute (VT_FUZZ_SECONDS); together those add
# some twenty minutes of building and running.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/check-format.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --timeout 300 -j2

if [[ "${VT_FULL:-0}" != 1 ]]; then exit 0; fi
scripts/sanitize.sh asan tsan
scripts/fuzz.sh "${VT_FUZZ_SECONDS:-60}"
