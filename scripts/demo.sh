#!/usr/bin/env bash
# The demo: installs what is missing, builds, then shows the daemon and the bridge at work for
# about half a minute, in a private mount namespace, on a private session bus and beside a private
# systemd-logind.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec tests/run-in-namespace.sh /usr/bin/python3 scripts/demo.py
