#!/bin/sh
# Runs a command against a copy of a build tree's bin/, lib/ and share/ (the installed layout's
# shape: programs find their libraries and the trust anchor by paths relative to their own file)
# staged for this run in a directory under /var/lib/vantorel-test that root alone can write and
# every user can enter.
#
# The daemon admits only code from places that root alone can change, and the tests run some
# clients as an unprivileged user. A tree cloned under /tmp or in a user's home serves neither
# need, and one in /root (which other users cannot enter) serves only the first; the staged copy
# serves both, wherever the tree lives.
#
# The command finds the copy through VT_STAGE (its top), VT_BIN and VT_LIB. The copy is made of
# hard links where the file system allows (else of copies), is removed when the command ends,
# and is never shared: runs side by side each have their own. A copy left by a run that was
# killed is removed by the next run (each run holds a lock on its copy while it lives).
#
# Usage: tests/run-staged.sh BUILD_DIR COMMAND [ARG...]        (as root)
set -eu

fail() {
  echo "run-staged.sh: $*" >&2
  exit 1
}

[ $# -ge 2 ] || {
  echo "usage: $0 BUILD_DIR COMMAND [ARG...]" >&2
  exit 2
}
build=$(realpath "$1")
shift
[ "$(id -u)" = 0 ] || fail "the staged copy must belong to root: run as root"
for part in bin lib share; do
  [ -d "$build/$part" ] || fail "$build/$part is missing: build the tree first"
done

# Root's alone: owned by root and writable by no one else, the place and every directory above it.
[ -d /var/lib/vantorel-test ] || mkdir -m 0755 /var/lib/vantorel-test
base=$(realpath /var/lib/vantorel-test)
dir=$base
while :; do
  mode=$(stat -c '%a' "$dir")
  if [ "$(stat -c '%u' "$dir")" != 0 ] || [ $((0$mode & 022)) != 0 ]; then
    fail "$dir is not root's alone (owner $(stat -c '%U' "$dir"), mode $mode)"
  fi
  [ "$dir" = / ] && break
  dir=$(dirname "$dir")
done

# Removing what killed runs left and making a new copy happen under one lock, so that no run
# ever sees another's copy before that run holds its own lock.
exec 8>"$base/.lock"
flock -w 60 8 || fail "$base/.lock stayed taken for a minute"
for old in "$base"/run.*; do
  [ -d "$old" ] || continue
  if flock -n "$old/lock" true; then rm -rf "$old"; fi
done
stage=$(mktemp -d "$base/run.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Held by this run and by whatever it starts: the copy is in use until all of them are gone.
exec 9>"$stage/lock"
flock -n 9
exec 8>&-
chmod 0755 "$stage"

for part in bin lib share; do
  # Hard links keep each file's owner and mode and cost nothing; across file systems, copies.
  if ! cp -al "$build/$part" "$stage/$part" 2>/dev/null; then
    rm -rf "${stage:?}/$part"
    cp -a "$build/$part" "$stage/$part"
  fi
done

export VT_STAGE="$stage" VT_BIN="$stage/bin" VT_LIB="$stage/lib"
# The command runs as a child, so that the copy is removed after it ends, and keeps this
# script's standard input (an asynchronous command would otherwise read /dev/null). A signal to
# this script is passed on to it, and the copy stays until it has ended.
exec 3<&0
"$@" <&3 3<&- &
child=$!
exec 3<&-
trap 'kill -TERM "$child" 2>/dev/null || true' HUP INT TERM
while :; do
  status=0
  wait "$child" || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
