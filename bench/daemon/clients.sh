#!/usr/bin/env bash
# A client's whole cost from the outside: `sleepctl hold release` (through the client library)
# against `systemd-inhibit --what=sleep --mode=block true`, and /bin/true as the floor, timed in
# the booted throwaway system of the system test (tests/system/boot.sh) with the packages that
# tests/system/packages.sh built. Needs root.
#
#   bench/daemon/clients.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if ! ls "$build"-release/dist/*.deb >/dev/null 2>&1; then
  "$root/tests/system/packages.sh" "$build" >/dev/null
fi
VT_BOOT_CHECKS="$root/bench/daemon/clients-inside.sh" \
  "$root/tests/system/boot.sh" "$build-release/dist" "$build/bench-clients"
