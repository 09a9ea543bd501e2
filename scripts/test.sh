#!/usr/bin/env bash
# Runs every test: installs what is missing, configures with warnings as errors, builds, and
# runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/check-format.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --timeout 300 -j2
