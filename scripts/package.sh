#!/usr/bin/env bash
# Builds the Debian packages into BUILD/dist/ (dozeward, mediascout, vantorel-common, the SDK:
# libvantorel-sleephold1, libvantorel-sleephold-dev, vantorel-codesign) from the build tree BUILD:
# build/ (the werror preset's), or VT_BUILD_DIR, such as build-release/ of the package preset, the
# one a release is built in with the vendor's identity (cmake --preset package
# -DVT_SIGNING_IDENTITY=DIR, README.md). A tree not configured yet is configured from its preset
# (scripts/configure.sh). Only what the packages hold is built. The packages hold the programs
# exactly as the build signed them, and the trust anchor; never a private key.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${VT_BUILD_DIR:-build}")
scripts/configure.sh "$build"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [[ "$prefix" != /usr ]]; then
  echo "package.sh: $build is configured for prefix $prefix; packages need /usr" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target vt_installable

# dpkg-buildpackage works in a source directory that has debian/ and writes the packages beside
# it; a copy keeps its working files out of the repository.
work="$build/package"
rm -rf "$work" "$build/dist"
mkdir -p "$work/source" "$build/dist"
cp -r packaging/debian "$work/source/debian"
(cd "$work/source" && VT_BUILD_DIR="$build" dpkg-buildpackage -b -us -uc --no-sign)
mv "$work"/*.deb "$build/dist/"
ls -l "$build/dist"
