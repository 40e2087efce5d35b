#!/usr/bin/env bash
# Runs a Windows test program under wine on a display of its own, in the
# GUI tests' wine prefix (see gui-env.sh):  run-gui-test.sh TEST.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=gui-env.sh
source "$here/gui-env.sh"
gui_start_display
wine "$@"
