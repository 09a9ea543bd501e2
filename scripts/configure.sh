#!/bin/sh
# Configures a build tree of this source from the preset whose directory it is, unless it is
# configured already: build/ from werror (CI's), build-release/ from package, build-NAME/ from
# NAME (asan, tsan, bench). Any other directory must be configured by hand from a preset
# (cmake -S . --preset NAME -B DIR). The scripts that build a tree they are given call this.
#
# Usage: scripts/configure.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 1 ] || {
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
}
build=$(realpath -m "$1")
[ -f "$build/CMakeCache.txt" ] && exit 0
case $build in
  "$root/build") preset=werror ;;
  "$root/build-release") preset=package ;;
  "$root"/build-*) preset=${build#"$root"/build-} ;;
  *)
    echo "$build is not configured: configure it from a preset (cmake -S $root --preset NAME -B $build)" >&2
    exit 1
    ;;
esac
exec cmake -S "$root" --preset "$preset"
