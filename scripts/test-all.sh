#!/usr/bin/env bash
# Installs what the tests need, then builds every configuration and runs all
# tests: native, native under the address and undefined-behaviour sanitizers,
# the Windows build under wine, the packages installed and used, and short
# fuzzing runs.
#
#   KVITOR_JOBS=4 bash scripts/test-all.sh   # at most 4 builds and tests side by side (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=${KVITOR_JOBS:-$(nproc)}
export KVITOR_JOBS=$jobs
stage() { printf '\n==== %s\n' "$*"; }

stage "native build and tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVITOR_WERROR=ON
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

stage "native tests under address and undefined-behaviour sanitizers"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVITOR_SANITIZE=ON -DKVITOR_WERROR=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

stage "Windows build (mingw-w64, 32-bit) and its tests under wine"
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
# The end-to-end test under wine talks to the native build's fpsim.
cmake -S . -B build/windows -G Ninja --toolchain "$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVITOR_WERROR=ON -DKVITOR_NATIVE_BUILD_DIR="$root/build/native"
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure -j "$jobs"

stage "packages: the .deb set installed and used; the Windows ZIP and installer under wine"
bash scripts/test-packages.sh linux
bash scripts/test-packages.sh windows

stage "the system service under systemd: a Debian 12 container (systemd-nspawn) with the .deb set"
code=0
bash scripts/test-service-container.sh || code=$?
[ "$code" = 0 ] || [ "$code" = 77 ] || exit "$code"

if [ -f scripts/fuzz-short.sh ]; then
  stage "short fuzzing runs"
  bash scripts/fuzz-short.sh
fi
