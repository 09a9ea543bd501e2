#!/usr/bin/env bash
# The demo: installs what is missing, builds, then shows the daemon and the bridge at work for
# about half a minute, in a private mount namespace, on a private session bus and beside a private
# systemd-logind. The programs run from a copy of the build staged where the daemon admits code
# (tests/run-staged.sh), so the tree may live anywhere. Ends with status 1, saying why, when
# anything it shows did not happen.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . --preset werror >/dev/null
cmake --build build -j"$(nproc)" --target dozeward sleepctl pmset mediascout-host mediascout
exec tests/run-staged.sh build tests/run-in-namespace.sh /usr/bin/python3 scripts/demo.py
