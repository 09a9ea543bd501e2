#!/usr/bin/env bash
# Builds the Debian packages as a vendor's release would be built and checks what they hold:
# lintian reports no error, no private key is in any package, in the install tree or in the build
# log, and the signed programs are byte for byte the files the build signed.
#
#   packages.sh BUILD_DIR
#
# The packaging build is BUILD_DIR-release (beside BUILD_DIR, at the same depth, so that a shared
# compiler cache serves its compilations from BUILD_DIR's), configured from the package preset with
# a test vendor's identity (-DVT_SIGNING_IDENTITY) that this script makes
# (tests/support/make-identity.sh), so that the boot test can sign an application built outside
# the tree the way the vendor would. It builds only what the packages hold; its dist/ directory
# receives the packages and, in dist/sdk, what the boot test needs for the application: the
# example's source, the vendor's identity, another team's and the throwaway identity of another
# build (BUILD_DIR's own).
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")
release=$build-release
sdk=$build/sdk-test

rm -rf "$sdk"
mkdir -p "$sdk/throwaway"
sh "$source_dir/tests/support/make-identity.sh" "$sdk/vendor" TESTVENDOR1 "Test Vendor"
sh "$source_dir/tests/support/make-identity.sh" "$sdk/other-team" OTHERTEAM2 "Other Vendor"
for file in signer.pem signer.key signer-chain.pem; do
  cp "$build/signing/$file" "$sdk/throwaway/"
done
cp "$source_dir/examples/sleephold-example.c" "$sdk/"

log=$release/package.log
mkdir -p "$release"
if ! { cmake -S "$source_dir" --preset package -B "$release" -DVT_SIGNING_IDENTITY="$sdk/vendor" &&
  VT_BUILD_DIR="$release" "$source_dir/scripts/package.sh"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi
ls "$release"/dist/*.deb
cp -r "$sdk" "$release/dist/sdk"

echo "--- lintian"
lintian --fail-on error "$release"/dist/*.deb

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
for deb in "$release"/dist/*.deb; do
  dpkg-deb -x "$deb" "$contents"
done
keys=$(grep -rlE 'PRIVATE KEY' "$contents" || true)
keys+=$(find "$contents" -name '*.key' -o -name '*.p12' -o -name '*.pk8')
if [[ -n "$keys" ]]; then
  echo "private key material in the packages: $keys" >&2
  exit 1
fi
# The vendor's key, line by line, nowhere but in its own file: not in the packages, the install
# tree the packages were made from, the build's log or any file of the packaging build.
# (whole lines only: a short last line could turn up in any binary by chance)
key_lines=$(grep -v -- '-----' "$sdk/vendor/signer.key" | awk 'length >= 40')
for place in "$contents" "$release/package/source/debian/tmp" "$log" "$release"; do
  if found=$(grep -rlF -e "$key_lines" --exclude-dir=sdk "$place"); then
    echo "the vendor's private key was copied to: $found" >&2
    exit 1
  fi
done
cmp "$contents/usr/libexec/dozeward" "$release/bin/dozeward"
cmp "$contents/usr/bin/sleepctl" "$release/bin/sleepctl"
cmp "$contents/usr/share/vantorel/anchor.pem" "$sdk/vendor/anchor.pem"
echo "packages hold the signed programs unchanged, the vendor's anchor and no private key"
