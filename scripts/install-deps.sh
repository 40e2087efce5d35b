#!/usr/bin/env bash
# Installs everything the builds, the tests and the demo need on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  googletest libgtest-dev libgmock-dev \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  wine wine32 xvfb xauth x11-utils xdotool \
  qt6-base-dev libgl-dev qt6-translations-l10n \
  clang libclang-rt-14-dev \
  imagemagick fonts-dejavu-core fonts-dejavu-extra fonts-wine strace \
  libboost-dev nlohmann-json3-dev chromium curl \
  nsis unzip file python3 \
  >/dev/null
