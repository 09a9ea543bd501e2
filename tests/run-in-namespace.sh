#!/bin/sh
# Runs a command in a private mount namespace with fresh tmpfs mounts on /var/db and /run/xpc, so
# the daemon's production paths are used unchanged and nothing reaches the host's files.
# /var/db is mounted with strictatime so that tests can tell whether a file was read.
set -eu
mkdir -p /var/db /run/xpc
exec unshare --mount --propagation private -- sh -c '
  mount -t tmpfs -o mode=0755,strictatime tmpfs /var/db &&
  mount -t tmpfs -o mode=0755 tmpfs /run/xpc &&
  exec "$@"' sh "$@"
