#!/usr/bin/env bash
# Boots Debian's systemd as PID 1 in a throwaway root with the built packages installed, runs the
# checks of checks.sh inside it and prints their results; exits 0 when every check passed.
#
#   boot.sh DIST_DIR WORK_DIR
#
# The throwaway root: a private PID and mount namespace whose / is an overlay of the host's / with
# its upper layer on a tmpfs, fresh proc, /sys and /dev bound in as slaves (the top of /sys and
# /proc/sys read-only), and tmpfs on /run, /tmp, /var/tmp and /sys/power (a stand-in holding the
# files systemd-sleep reads and writes); the namespace then pivots into it, so that it is the root
# every process there sees. Nothing the booted system does reaches the host's files:
# at boot systemd-tmpfiles empties /tmp and /var/tmp, which here are the throwaway root's own. The
# whole boot is bounded by a timeout that kills the namespace's init, and with it everything in it.
set -euo pipefail

dist=$(realpath "$1")
work=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
timeout_seconds=${VT_BOOT_TIMEOUT:-240}


rm -rf "$work"
mkdir -p "$work/mnt" "$work/result"
status=0
timeout --kill-after=10 "$timeout_seconds" \
  unshare --pid --fork --kill-child --mount --propagation private \
  "$here/boot-inside.sh" "$dist" "$work/mnt" "$work/result" "$here/checks.sh" || status=$?

if ! cat "$work/result/log" 2>/dev/null; then
  echo "boot: no result (exit status $status)"
  cat "$work/result/dpkg" 2>/dev/null || true
fi
if [[ -s "$work/result/journal" ]]; then
  echo "--- journal of dozeward.service in the booted system"
  cat "$work/result/journal"
fi
grep -q '^ok all$' "$work/result/log" 2>/dev/null
