#!/bin/sh
# Runs admission tests (test_admission.py) from a build tree that neither the daemon nor an
# unprivileged user could use in place, as a clone in /root or under /tmp: in a private mount
# namespace the tree is bind-mounted below a directory that only root may enter (so the user's
# clients could not even start from it), inside /tmp (which anyone may write, so the daemon would
# refuse its code). The tests pass only if tests/run-staged.sh stages a copy that serves both.
#
# Usage: from-a-closed-place.sh BUILD_DIR SIGNING_DIR [unittest arguments]     (as root)
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# In the private mount namespace: the tree mounted at PLACE/tree, then the tests from its copy.
inside() {
  build=$1 place=$2 signing=$3
  shift 3
  mount --bind "$build" "$place/tree"
  # What the tests rely on: the tree as mounted is out of the unprivileged user's reach and lies
  # below a directory that others may write.
  if setpriv --reuid "$(id -u nobody)" --regid "$(id -g nobody)" --clear-groups -- \
    test -x "$place/tree/bin/sleepctl"; then
    echo "the unprivileged user can reach $place/tree" >&2
    exit 1
  fi
  if [ $((0$(stat -c %a "$(dirname "$place")") & 002)) = 0 ]; then
    echo "$(dirname "$place") is not writable by others" >&2
    exit 1
  fi
  exec "$here/../run-staged.sh" "$place/tree" /usr/bin/python3 "$here/test_admission.py" \
    --signing "$signing" "$@"
}

if [ "${1:-}" = --inside ]; then
  shift
  inside "$@"
fi

build=$(realpath "$1")
signing=$(realpath "$2")
shift 2
# mktemp makes the directory 0700: root's alone to enter.
place=$(mktemp -d /tmp/vt-closed-place.XXXXXX)
mkdir "$place/tree"
status=0
"$here/../run-in-namespace.sh" "$here/$(basename "$0")" --inside "$build" "$place" "$signing" "$@" || status=$?
rmdir "$place/tree" "$place"
exit "$status"
