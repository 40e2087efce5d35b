# Sourced by the test and demo scripts: a private 32-bit wine prefix under
# build/, created once. Tests map COM ports into it with symlinks in
# $WINEPREFIX/dosdevices (comN -> a pseudo-terminal).
_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$_root/build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi
unset _root
