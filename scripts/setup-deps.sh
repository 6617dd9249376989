#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (as root).
# Quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 xvfb
  googletest libbenchmark-dev nlohmann-json3-dev
  golang-go golang-v2ray-core-dev golang-github-seiflotfy-cuckoofilter-dev golang-starlark-dev
  v2ray curl python3 ca-certificates
  x11-apps netpbm
)
# npm fetches the SQLite sources at configure time. Debian's package only
# when no npm is there yet: a Node.js from elsewhere brings its own, and
# Debian's npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  echo "setup-deps: run as root (or with sudo) to install packages" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
