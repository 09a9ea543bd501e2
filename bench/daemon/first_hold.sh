#!/bin/sh
# The first hold after an idle exit under the installed, hardened unit against the system's own
# systemd-inhibit, measured under Debian's systemd as PID 1 in the throwaway root of the boot test
# (tests/system/boot.sh), with the packages built from BUILD_DIR. Needs root.
#
# Usage: bench/daemon/first_hold.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
VT_BUILD_DIR="$build" "$root/scripts/package.sh" >"$build/package.log" 2>&1 ||
  { tail -n 20 "$build/package.log"; exit 1; }
VT_BOOT_CHECKS="$root/bench/daemon/first_hold_inside.py" VT_BOOT_TIMEOUT=${VT_BOOT_TIMEOUT:-900} \
  exec "$root/tests/system/boot.sh" "$build/dist" "$build/first-hold-boot"
