#!/bin/sh
# Runs a command in a private mount namespace with fresh tmpfs mounts on /var/db, /run/xpc and
# /run/systemd/sleep.conf.d, so the daemon's production paths (marker, socket, sleep drop-in) are
# used unchanged and nothing reaches the host's files or the host's sleep configuration; and on
# /run/dbus, so that the daemon's logind lock never reaches the host's system bus (tests that
# want a bus start a private one there).
# /var/db and the drop-in directory are mounted with strictatime so that tests can tell whether a
# file was read.
set -eu
# Tests that use the production paths check this before touching them.
export VT_PRIVATE_NAMESPACE=1
mkdir -p /var/db /run/xpc /run/systemd/sleep.conf.d /run/dbus
exec unshare --mount --propagation private -- sh -c '
  mount -t tmpfs -o mode=0755,strictatime tmpfs /var/db &&
  mount -t tmpfs -o mode=0755 tmpfs /run/xpc &&
  mount -t tmpfs -o mode=0755,strictatime tmpfs /run/systemd/sleep.conf.d &&
  mount -t tmpfs -o mode=0755 tmpfs /run/dbus &&
  exec "$@"' sh "$@"
