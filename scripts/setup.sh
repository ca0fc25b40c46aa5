#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages). Safe to run
# again: apt-get skips what is already there.
set -euo pipefail
packages=(cmake ninja-build g++ gcc clang libclang-rt-14-dev pkg-config git
          libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev liblapack-dev
          libcairo2-dev ffmpeg x264 libde265-examples
          g++-aarch64-linux-gnu qemu-system-arm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
