#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
#   scripts/bootstrap.sh            the packages to build and test
#   scripts/bootstrap.sh --bench    also the peers and tools bench/ measures with
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  # The format check and clang-tidy of CI (version 14: .clang-format and
  # .clang-tidy are written for it).
  clang-format clang-tidy
  libgcrypt20-dev zlib1g-dev libutf8proc-dev libcli11-dev
  libgtest-dev libgmock-dev
  # The device monitor listens to udev.
  libudev-dev
  # The file systems of USB memories, for the loop-image tests (run as root).
  exfatprogs exfat-fuse ntfs-3g fuse3
  # The desktop edition (Qt 6 Widgets, its SVG icon) and its end-to-end run in
  # a virtual X server with Japanese fonts, driven by keyboard, screenshots.
  qt6-base-dev libqt6svg6 xvfb xauth fonts-noto-cjk xdotool imagemagick
  # The Windows edition: cross-built with MinGW-w64 (posix threads) against
  # static libgcrypt and zlib, GoogleTest built from source, tests run under
  # Wine (wine provides /usr/bin/wine, wine64 the 64-bit loader).
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libz-mingw-w64-dev
  googletest wine wine64
)
# Only for the benchmarks under bench/.
BENCH_PACKAGES=(7zip openssl time python3 bc)
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
