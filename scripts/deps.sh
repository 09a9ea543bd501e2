#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache g++ clang-14 libclang-rt-14-dev clang-format clang-tidy
  shellcheck flake8
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libssl-dev openssl libsystemd-dev libdbus-1-dev nlohmann-json3-dev libcurl4-openssl-dev
  dbus-daemon dbus systemd util-linux binutils python3 valgrind python3-dbus python3-gi
  debhelper lintian strace
  mpv mpv-mpris sox flac playerctl rapidjson-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
