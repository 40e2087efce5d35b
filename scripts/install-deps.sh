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
  nsis unzip file lintian python3 python3-hypothesis python3-jsonschema locales prometheus \
  mono-mcs mono-runtime libmono-system-net-http4.0-cil libmono-system-runtime-serialization4.0-cil \
  libsystemd-dev systemd systemd-container debootstrap \
  >/dev/null

# A Ukrainian locale (a decimal comma): the link's numbers must still reach
# the printer with a point when a program runs under it.
if ! locale -a 2>/dev/null | grep -qix 'uk_UA.utf8'; then
  $SUDO sed -i 's/^# *\(uk_UA.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'uk_UA.UTF-8 UTF-8' /etc/locale.gen || echo 'uk_UA.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
