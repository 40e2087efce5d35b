# Sourced by the test and demo scripts: a private 32-bit wine prefix under
# build/ (or $KVITOR_WINEPREFIX), created once. Tests map COM ports into it
# with symlinks in $WINEPREFIX/dosdevices (comN -> a pseudo-terminal).
_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${KVITOR_WINEPREFIX:-$_root/build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko download prompts; no window of wine's own at first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.kvitor-ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Tests start side by side: the first one creates the prefix (a minute on a
  # slow machine), the others wait for it under the same lock.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kvitor-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver --wait || true
      if [ -f "$WINEPREFIX/system.reg" ]; then
        touch "$WINEPREFIX/.kvitor-ready"
      else
        echo "wine-env.sh: wineboot did not create the prefix $WINEPREFIX" >&2
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi
unset _root
