#!/usr/bin/env bash
# Builds the Debian packages from the build tree BUILD_DIR (scripts/package.sh) and checks what
# they hold: lintian reports no error, no private key is in any package, and the signed programs
# are byte for byte the files the build signed.
#
#   packages.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")

if ! VT_BUILD_DIR="$build" "$source_dir/scripts/package.sh" >"$build/package.log" 2>&1; then
  tail -n 40 "$build/package.log"
  exit 1
fi
ls "$build"/dist/*.deb

echo "--- lintian"
lintian --fail-on error "$build"/dist/*.deb

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
for deb in "$build"/dist/*.deb; do
  dpkg-deb -x "$deb" "$contents"
done
keys=$(grep -rlE 'PRIVATE KEY' "$contents" || true)
keys+=$(find "$contents" -name '*.key' -o -name '*.p12' -o -name '*.pk8')
if [[ -n "$keys" ]]; then
  echo "private key material in the packages: $keys" >&2
  exit 1
fi
cmp "$contents/usr/libexec/dozeward" "$build/bin/dozeward"
cmp "$contents/usr/bin/sleepctl" "$build/bin/sleepctl"
cmp "$contents/usr/share/vantorel/anchor.pem" "$build/share/vantorel/anchor.pem"
echo "packages hold the signed programs unchanged and no private key"
